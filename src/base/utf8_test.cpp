// UTF-8 decoding both ways, validation and its error text, White_Space, trimming, counting.
#include "base/utf8.h"

#include <cstdint>
#include <optional>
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

TEST(Utf8, CountsScalarsAndColumns) {
  EXPECT_EQ(count_scalars("a合计😀"), 4u);
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(display_width("合计"), 4u);
  EXPECT_EQ(display_width("￥12.00"), 7u);
  EXPECT_EQ(display_width("\x7F\xC2\x80"), 3u);
  EXPECT_EQ(display_width("😀"), 2u);
}

}  // namespace
