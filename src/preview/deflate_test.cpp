// The scanline deflater against zlib's inflate: every shape of input comes back byte for byte.
#include "preview/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

Bytes deflated(const Bytes& lines, std::size_t line_bytes) {
  Bytes out = {0xAB};  // the stream is appended after what the buffer holds
  ScanlineDeflater deflater(out, line_bytes);
  for (std::size_t at = 0; at < lines.size(); at += line_bytes) std::memcpy(deflater.next_line(), &lines[at], line_bytes);
  deflater.finish();
  EXPECT_EQ(out.front(), 0xAB);
  return Bytes(out.begin() + 1, out.end());
}

// zlib's own inflate checks the codes, the distances and the Adler-32 at the end.
std::string inflated(const Bytes& stream, std::size_t expected) {
  std::string back(expected + 1, '\0');
  uLongf size = static_cast<uLongf>(back.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(back.data()), &size, stream.data(), static_cast<uLong>(stream.size()));
  if (rc != Z_OK) return "zlib error " + std::to_string(rc);
  back.resize(size);
  return back;
}

// Empty when `stream` inflates to `lines`, else what went wrong, short: the pictures are large.
std::string inflate_mismatch(const Bytes& stream, const Bytes& lines) {
  const std::string back = inflated(stream, lines.size());
  if (back.starts_with("zlib error")) return back;
  if (back.size() != lines.size()) return "inflated to " + std::to_string(back.size()) + " bytes";
  const auto diff = std::mismatch(back.begin(), back.end(), lines.begin(),
                                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  return diff.first == back.end() ? "" : "first difference at byte " + std::to_string(diff.first - back.begin());
}

Bytes picture(std::size_t line_bytes, std::size_t lines, const std::function<std::uint8_t(std::size_t, std::size_t)>& at) {
  Bytes out;
  for (std::size_t y = 0; y < lines; ++y)
    for (std::size_t x = 0; x < line_bytes; ++x) out.push_back(at(x, y));
  return out;
}

TEST(Deflate, EveryInputInflatesToItself) {
  std::mt19937 random(7);
  const auto noise = [&](std::size_t, std::size_t) { return static_cast<std::uint8_t>(random()); };
  const auto sparse = [&](std::size_t x, std::size_t) {
    return static_cast<std::uint8_t>(x == 0 ? 0 : random() % 16 == 0 ? random() : 0xFF);
  };
  const auto stripes = [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x == 0 ? 0 : (y / 7 + x / 5) % 3); };
  // Byte k 2^k times, shuffled: a Huffman tree 16 levels deep, past deflate's 15 bits.
  Bytes doubling;
  for (int k = 0; k < 16; ++k) doubling.insert(doubling.end(), std::size_t{1} << k, static_cast<std::uint8_t>(k * 7));
  std::shuffle(doubling.begin(), doubling.end(), random);
  const auto skewed = [&](std::size_t x, std::size_t) { return doubling[x]; };
  const struct Case {
    const char* name;
    std::size_t line_bytes, lines;
    std::function<std::uint8_t(std::size_t, std::size_t)> at;
  } cases[] = {
      {"no lines", 49, 0, noise},
      {"one byte", 1, 1, noise},
      {"one blank line", 49, 1, [](std::size_t x, std::size_t) { return static_cast<std::uint8_t>(x ? 0xFF : 0); }},
      {"noise over several blocks", 49, 4000, noise},
      {"sparse dots over several blocks", 73, 3000, sparse},
      {"runs shorter and longer than a match", 13, 2000, stripes},
      {"all one byte, matches of every length", 1, 100'000, [](std::size_t, std::size_t) { return std::uint8_t{0}; }},
      {"lines longer than a block", 70'000, 3, sparse},
      {"lines farther apart than deflate reaches", 40'000, 3, stripes},
      {"a code longer than 15 bits cut to 15", doubling.size(), 1, skewed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes lines = picture(c.line_bytes, c.lines, c.at);
    EXPECT_EQ(inflate_mismatch(deflated(lines, c.line_bytes), lines), "");
  }
}

// Blank paper is the row above again and again: a few bytes for a long receipt's margins.
TEST(Deflate, BlankRowsCostAlmostNothing) {
  const Bytes lines = picture(49, 20'000, [](std::size_t x, std::size_t) { return static_cast<std::uint8_t>(x ? 0xFF : 0); });
  const Bytes stream = deflated(lines, 49);
  EXPECT_LT(stream.size(), lines.size() / 200);
  EXPECT_EQ(inflate_mismatch(stream, lines), "");
}

}  // namespace
