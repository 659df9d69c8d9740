// UTF-8 decoding both ways, validation and its error text, White_Space, trimming, counting.
#include "base/utf8.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Utf8, DecodesAndReplacesMaximalSubparts) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8z\xFF\xED\xA0\x80";
  std::size_t pos = 0;
  std::vector<char32_t> cps;
  while (pos < text.size()) cps.push_back(decode_utf8(text, pos));
  // E4 B8 then z: one U+FFFD for the maximal subpart; FF: one; ED A0 80 (a surrogate): three.
  const std::vector<char32_t> expected = {'a', 0xE9, 0x4E2D, 0x1F600, 0xFFFD, 'z', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD};
  EXPECT_EQ(cps, expected);
}

TEST(Utf8, DecodesBackwards) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBD";
  std::size_t end = text.size();
  std::vector<char32_t> cps;
  while (end > 0) cps.push_back(decode_utf8_before(text, end));
  EXPECT_EQ(cps, (std::vector<char32_t>{0xFFFD, 0x1F600, 0x4E2D, 0xE9, 'a'}));
  // Bytes that close no well-formed sequence step back one at a time.
  const std::string broken = "\xE4\xB8\x80\x80";
  end = broken.size();
  EXPECT_EQ(decode_utf8_before(broken, end), 0xFFFDu);
  EXPECT_EQ(end, 3u);
}

TEST(Utf8, FirstErrorAndItsText) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain 小票 ￥ 😀 \xEF\xBF\xBD", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1"},          // overlong lead
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},      // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // past U+10FFFF
      {"x\xE5\xB0z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"xy\xE5\xB0", "incomplete utf-8 byte sequence from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"0123456789abcdef\xC3", "incomplete utf-8 byte sequence from index 16"},  // after an ASCII run
  };
  for (const auto& c : cases) {
    const std::optional<Utf8Error> error = first_utf8_error(c.text);
    EXPECT_EQ(error ? std::optional(error->text()) : std::nullopt, c.expected) << testing::PrintToString(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), !c.expected);
  }
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"A\xFF" "B", "A" + R + "B"},
      {"\xE6\x89", R},                          // a truncated sequence is one character
      {"\xE6\x89" "A", R + "A"},
      {"\xC0\xAF", R + R},                      // overlong form
      {"\xED\xA0\x80", R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},      // beyond U+10FFFF
      {"\xF0\x9F\x96\xA8 ok " + R, "\xF0\x9F\x96\xA8 ok " + R},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(to_valid_utf8(bytes), text) << testing::PrintToString(bytes);
}

TEST(Utf8, WhiteSpaceIsUnicodeWhiteSpace) {
  for (std::uint32_t cp : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                      0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_white_space(static_cast<char32_t>(cp))) << std::hex << cp;
  }
  for (std::uint32_t cp : {0x00u, 0x01u, 0x02u, 0x03u, 0x08u, 0x1Cu, 0x1Fu, 0x200Bu, 0xFEFFu, 0x180Eu, 0x61u}) {
    EXPECT_FALSE(is_white_space(static_cast<char32_t>(cp))) << std::hex << cp;
  }
}

TEST(Utf8, Trims) {
  EXPECT_EQ(trim_white_space("\u3000\u00A0 合计 \t\u3000"), "合计");
  EXPECT_EQ(trim_white_space("\x01 x \x02"), "\x01 x \x02");
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a \u2028"), "  a");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space_end("a\xE3\x80"), "a\xE3\x80");  // a broken U+3000 is no white space
}

// Runs `check` with the AVX2 readings (where this processor has them) and without.
template <class Check>
void on_both_roads(const Check& check) {
  check();
  const bool avx2 = use_avx2_for_utf8(false);
  check();
  use_avx2_for_utf8(avx2);
}

TEST(Utf8, CountsScalarsAndColumns) {
  EXPECT_EQ(count_scalars("a合计😀"), 4u);
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(display_width("合计"), 4u);
  EXPECT_EQ(display_width("￥12.00"), 7u);
  EXPECT_EQ(display_width("\x7F\xC2\x80"), 3u);
  EXPECT_EQ(display_width("😀"), 2u);
  // Past the 255 blocks that byte counters can gather before their sums, with continuation
  // bytes in the same places of every block.
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "😀";
  page += "合计a";
  on_both_roads([&] {
    EXPECT_EQ(count_scalars(page), 3003u);
    EXPECT_EQ(display_width(page), 6005u);
    EXPECT_TRUE(is_valid_utf8(page));
  });
}

// The byte-wise answer the block readings must give: Table 3-7 of the Unicode Standard, one
// sequence at a time.
std::optional<Utf8Error> first_error_by_table(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 < 0x80) needed = 0;
    else if (b0 >= 0xC2 && b0 <= 0xDF) needed = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) needed = 2, lower = b0 == 0xE0 ? 0xA0 : 0x80, upper = b0 == 0xED ? 0x9F : 0xBF;
    else if (b0 >= 0xF0 && b0 <= 0xF4) needed = 3, lower = b0 == 0xF0 ? 0x90 : 0x80, upper = b0 == 0xF4 ? 0x8F : 0xBF;
    else return Utf8Error{pos, 1, false};
    for (std::size_t i = 1; i <= needed; ++i) {
      if (pos + i >= text.size()) return Utf8Error{pos, i, true};
      const auto b = static_cast<unsigned char>(text[pos + i]);
      if (b < lower || b > upper) return Utf8Error{pos, i, false};
      lower = 0x80, upper = 0xBF;
    }
    pos += needed + 1;
  }
  return std::nullopt;
}

std::size_t width_by_decoding(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) width += decode_utf8(text, pos) <= 0x7F ? 1 : 2;
  return width;
}

// A long well-formed run of every kind of character (a block with none of them skipped), ASCII
// only (a block read as ASCII) or Chinese only, about 200 bytes: what goes past the blocks of 32
// that are read four at a time from the 32nd byte.
std::string long_run(int kind) {
  std::string run;
  while (run.size() < 200) run += kind == 0 ? "a\xC3\xA9合\xF0\x9F\x98\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF" : kind == 1 ? "ab" : "小票";
  return run;
}

// Each piece placed at every offset from 0 to 20 and around the edges of the blocks of 32 up
// to 196, after ASCII or Chinese text, and followed by nothing, by ASCII, by Chinese or by a
// long run: it straddles, starts and ends sixteen- and 32-byte blocks, the first block of a
// text and the groups of four blocks after it.
std::vector<std::string> texts_around_block_edges() {
  const std::string pieces[] = {
      "", "a", "\xC3\xA9", "合", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
      "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\xFF", "\x80", "\xBF\xBF", "\xC3", "\xE5\xB0", "\xF0\x9F\x98", "\xE5\xB0z", "\xE5z\x80", "\xC3\xC3\xA9",
      "\xE5\xB0\xB0\xB0", "合\xE8", "\u3000", "\u00A0 ", " \u2028", "\u200A\u200B",
  };
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset <= 20; ++offset) offsets.push_back(offset);
  for (std::size_t edge = 32; edge <= 192; edge += 32) {
    for (std::size_t offset = edge - 4; offset <= edge + 4; ++offset) offsets.push_back(offset);
  }
  const std::string afters[] = {"", "abcdefghijklmnopqrstu", "小票小票小票小票", long_run(0), long_run(1), long_run(2)};
  std::vector<std::string> texts;
  for (const std::string& piece : pieces) {
    for (const std::size_t offset : offsets) {
      for (const std::string& before : {std::string(offset, ' '), [&] {
             std::string chinese;  // whole characters and the rest in ASCII
             for (std::size_t i = 0; i + 3 <= offset; i += 3) chinese += "票";
             return chinese + std::string(offset % 3, 'x');
           }()}) {
        for (const std::string& after : afters) texts.push_back(before + piece + after);
      }
    }
  }
  return texts;
}

// The block readings' answers for `text` against the byte-wise ones.
void expect_byte_wise_answers(const std::string& text) {
  const std::optional<Utf8Error> error = first_utf8_error(text), expected = first_error_by_table(text);
  ASSERT_EQ(error.has_value(), expected.has_value()) << testing::PrintToString(text);
  if (error) {
    EXPECT_EQ(error->index, expected->index) << testing::PrintToString(text);
    EXPECT_EQ(error->length, expected->length) << testing::PrintToString(text);
    EXPECT_EQ(error->incomplete, expected->incomplete) << testing::PrintToString(text);
  }
  EXPECT_EQ(display_width(text), width_by_decoding(text)) << testing::PrintToString(text);
  std::size_t scalars = 0;
  for (std::size_t pos = 0; pos < text.size(); decode_utf8(text, pos)) ++scalars;
  if (!expected) {
    EXPECT_EQ(count_scalars(text), scalars) << testing::PrintToString(text);
  }
}

TEST(Utf8, BlockReadingsGiveTheByteWiseAnswers) {
  const std::vector<std::string> texts = texts_around_block_edges();
  on_both_roads([&] {
    for (const std::string& text : texts) expect_byte_wise_answers(text);
  });
}

// Random well-formed text of every kind of character up to 600 bytes, three quarters of it then
// broken by bytes overwritten, taken out, put in or cut off.
TEST(Utf8, RandomAndBrokenTextGivesTheByteWiseAnswers) {
  const std::string_view characters[] = {"a", " ", "\x7F", "\xC2\x80", "\xC2\xA5", "\xDF\xBF", "合", "\xE0\xA0\x80",
                                         "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBD", "\xF0\x90\x80\x80",
                                         "\xF0\x9F\x98\x80", "\xF3\xBF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  std::mt19937 random(20260501);
  std::vector<std::string> texts;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // A quarter all ASCII or all Chinese, so that whole blocks are.
    const std::size_t length = random() % 600, kind = random() % 8;
    while (text.size() < length) text += characters[kind == 0 ? 0 : kind == 1 ? 6 : random() % std::size(characters)];
    for (int broken = 0; broken < round % 4 && !text.empty(); ++broken) {
      const std::size_t at = random() % text.size();
      const char byte = static_cast<char>(random() % 256);
      switch (random() % 4) {
        case 0: text[at] = byte; break;
        case 1: text.erase(at, 1); break;
        case 2: text.insert(at, 1, byte); break;
        default: text.resize(at); break;
      }
    }
    texts.push_back(text);
  }
  on_both_roads([&] {
    for (const std::string& text : texts) expect_byte_wise_answers(text);
  });
}

// Trimming one character at a time, decoded both ways, as the ASCII fast paths must match.
TEST(Utf8, TrimsAsTheDecodingDoes) {
  for (std::string text : texts_around_block_edges()) {
    for (std::string padded : {text, " \t" + text + "\u3000 \n", "\u3000" + text + "\xE3\x80"}) {
      std::size_t start = 0;
      for (std::size_t next = 0; start < padded.size() && is_white_space(decode_utf8(padded, next)); next = start) start = next;
      std::size_t end = padded.size();
      for (std::size_t prior = end; end > 0 && is_white_space(decode_utf8_before(padded, prior)); prior = end) end = prior;
      EXPECT_EQ(trim_white_space_start(padded), std::string_view(padded).substr(start)) << testing::PrintToString(padded);
      EXPECT_EQ(trim_white_space_end(padded), std::string_view(padded).substr(0, end)) << testing::PrintToString(padded);
    }
  }
}

TEST(Utf8, DecodesBackwardsAsForwards) {
  for (const std::string& text : texts_around_block_edges()) {
    if (first_error_by_table(text)) continue;  // only well-formed text reads the same both ways
    std::vector<char32_t> forwards, backwards;
    for (std::size_t pos = 0; pos < text.size();) forwards.push_back(decode_utf8(text, pos));
    for (std::size_t end = text.size(); end > 0;) backwards.insert(backwards.begin(), decode_utf8_before(text, end));
    EXPECT_EQ(forwards, backwards) << testing::PrintToString(text);
  }
}

TEST(Utf8, CheckedTextAnswersForItsOwnBytesOnly) {
  const std::string page = std::string(40, 'a') + "\xFF";
  const std::string copy = page;
  {
    const Utf8Checked checked(page);
    ASSERT_FALSE(checked.valid());
    EXPECT_EQ(checked.error()->index, 40u);
    EXPECT_FALSE(is_valid_utf8(page));
    EXPECT_FALSE(is_valid_utf8(copy));                             // read again
    EXPECT_TRUE(is_valid_utf8(std::string_view(page).substr(0, 40)));  // not the same bytes
    const Utf8Checked inner(std::string_view(page).substr(0, 40));
    EXPECT_TRUE(is_valid_utf8(std::string_view(page).substr(0, 40)));
    EXPECT_EQ(first_utf8_error(page)->index, 40u);
  }
  EXPECT_EQ(first_utf8_error(page)->index, 40u);
}

}  // namespace
