// UTF-8 decoding, White_Space, trimming and the column rule.
#include "base/utf8.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TextUtil, DecodesAndReplacesMaximalSubparts) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8z\xFF\xED\xA0\x80";
  std::size_t pos = 0;
  std::vector<char32_t> cps;
  while (pos < text.size()) cps.push_back(decode_utf8(text, pos));
  // E4 B8 then z: one U+FFFD for the maximal subpart; FF: one; ED A0 80 (a surrogate): three.
  const std::vector<char32_t> expected = {'a', 0xE9, 0x4E2D, 0x1F600, 0xFFFD, 'z', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD};
  EXPECT_EQ(cps, expected);
}

TEST(TextUtil, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("扫码\xEF\xBF\xBD ok"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("abc\xE4\xB8"));
  EXPECT_EQ(to_valid_utf8("a\xFF" "b\xE4\xB8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(TextUtil, WhiteSpaceIsUnicodeWhiteSpace) {
  for (std::uint32_t cp : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                      0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_white_space(static_cast<char32_t>(cp))) << std::hex << cp;
  }
  for (std::uint32_t cp : {0x00u, 0x01u, 0x02u, 0x03u, 0x08u, 0x1Cu, 0x1Fu, 0x200Bu, 0xFEFFu, 0x180Eu, 0x61u}) {
    EXPECT_FALSE(is_white_space(static_cast<char32_t>(cp))) << std::hex << cp;
  }
}

TEST(TextUtil, Trims) {
  EXPECT_EQ(trim_white_space("\u3000\u00A0 合计 \t\u3000"), "合计");
  EXPECT_EQ(trim_white_space("\x01 x \x02"), "\x01 x \x02");
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a \u2028"), "  a");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space_end("a\xE3\x80"), "a\xE3\x80");  // a broken U+3000 is no white space
}

TEST(TextUtil, DisplayWidth) {
  EXPECT_EQ(display_width(""), 0u);
  EXPECT_EQ(display_width("合计"), 4u);
  EXPECT_EQ(display_width("￥12.00"), 7u);
  EXPECT_EQ(display_width("\x7F\xC2\x80"), 3u);
  EXPECT_EQ(display_width("😀"), 2u);
}

}  // namespace
