// The WHATWG GBK encoder: the texts the receipts carry, the standard's own special cases.
#include "escpos/gbk.h"

#include <string>
#include <vector>

#include "base/gb18030_ranges.h"
#include "base/utf8.h"
#include "escpos/gb18030.h"

#include <gtest/gtest.h>

namespace {

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Texts the receipts carry; each expected code is the one the WHATWG index (the GBK table's
// source, see tools/gen_gbk_table.py) gives.
TEST(Gbk, ReceiptTexts) {
  // The caption the QR block prints under the code (escpos/qr.cpp).
  EXPECT_EQ(encode_gbk("扫码开票"), bytes({0xC9, 0xA8, 0xC2, 0xEB, 0xBF, 0xAA, 0xC6, 0xB1}));
  // The full-width yen sign, which the reader makes of every yen sign and entity.
  EXPECT_EQ(encode_gbk("￥"), bytes({0xA3, 0xA4}));
  // The em dash U+2014 (pointer 6185), a code on which GBK tables other than the index differ.
  EXPECT_EQ(encode_gbk("—"), bytes({0xA1, 0xAA}));
  // The euro sign, the one character the standard's GBK encoder writes as a single byte.
  EXPECT_EQ(encode_gbk("€"), bytes({0x80}));
  // A character outside GBK (an emoji): the decimal character reference.
  EXPECT_EQ(encode_gbk("\U0001F600"), ascii("&#128512;"));
}

TEST(Gbk, AsciiPassesThroughUnchanged) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(encode_gbk(all), ascii(all));
  EXPECT_EQ(encode_gbk(""), Bytes());
  // Long runs go through the eight-byte path, with text on both sides of it.
  const std::string mixed = "abcdefghijklmnopqrstuvwxyz0123456789合abcdefgh计";
  Bytes expected = ascii("abcdefghijklmnopqrstuvwxyz0123456789");
  append(expected, bytes({0xBA, 0xCF}));
  append(expected, ascii("abcdefgh"));
  append(expected, bytes({0xBC, 0xC6}));
  EXPECT_EQ(encode_gbk(mixed), expected);
}

TEST(Gbk, StandardSpecialCases) {
  EXPECT_EQ(encode_gbk("\uE5E5"), ascii("&#58853;"));      // unmappable by rule
  EXPECT_EQ(encode_gbk("\u3000"), bytes({0xA1, 0xA1}));    // the first of its two pointers
  EXPECT_EQ(encode_gbk("\uE78D"), bytes({0xA6, 0xD9}));    // the private-use table
  EXPECT_EQ(encode_gbk("\uE796"), bytes({0xA6, 0xF3}));
  EXPECT_EQ(encode_gbk("\uE864"), bytes({0xFE, 0xA0}));
  EXPECT_EQ(encode_gbk("\uE4C5"), bytes({0xFE, 0xFE}));    // last pointer 23939
  EXPECT_EQ(encode_gbk("\u4E02"), bytes({0x81, 0x40}));    // pointer 0
  EXPECT_EQ(encode_gbk("\u00A5"), ascii("&#165;"));        // GBK has no yen sign
  EXPECT_EQ(encode_gbk("\u0080"), ascii("&#128;"));        // C1 controls never become bytes
  EXPECT_EQ(encode_gbk("a\u00B7b"), bytes({'a', 0xA1, 0xA4, 'b'}));
}

TEST(Gbk, TrailOffsetSkips0x7F) {
  // Pointer 63 is the first whose trail uses offset 0x41: 0x81 0x80.
  EXPECT_EQ(encode_gbk("\u4E90"), bytes({0x81, 0x80}));
  EXPECT_EQ(encode_gbk("\u4E8A"), bytes({0x81, 0x7E}));
}

TEST(Gbk, InvalidUtf8CountsAsReplacementCharacter) {
  EXPECT_EQ(encode_gbk("a\xFF" "b"), ascii("a&#65533;b"));
  EXPECT_EQ(encode_gbk("\xE6\x89"), ascii("&#65533;"));
  EXPECT_EQ(encode_gbk("\xED\xA0\x80"), ascii("&#65533;&#65533;&#65533;"));
}

TEST(Gbk, AppendsToWhatIsThere) {
  Bytes out = ascii("x");
  append_gbk(out, "票");
  EXPECT_EQ(out, bytes({'x', 0xC6, 0xB1}));
}

// Both encoders one character at a time, as the standard writes them: what the fast road over
// runs of text must give.
Bytes by_character(std::string_view text, bool gbk) {
  Bytes out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = decode_utf8(text, pos);
    if (cp < 0x80) {
      out.push_back(static_cast<std::uint8_t>(cp));
    } else if (gbk && cp == 0x20AC) {
      out.push_back(0x80);
    } else if (const std::uint16_t code = gb18030_two_byte_code(cp); code != 0) {
      out.push_back(static_cast<std::uint8_t>(code >> 8));
      out.push_back(static_cast<std::uint8_t>(code & 0xFF));
    } else if (const auto pointer = gbk || cp == 0xE5E5 ? std::nullopt : gb18030_ranges_pointer(cp)) {
      for (const std::uint8_t b : gb18030_four_bytes(*pointer)) out.push_back(b);
    } else {
      append_character_reference(out, cp);
    }
  }
  return out;
}

TEST(Gbk, RunsOfTextEncodeAsTheirCharacters) {
  const std::string pieces[] = {
      "合计", "￥12.00", "€", "\u00B7", "\u00A5", "\u0080", "\uE5E5", "\uE78D", "\uE4C5", "\uD55C", "\u0800",
      "\U0001F600", "\xFF", "\xE6\x89", "\xED\xA0\x80", "\xEF\xBF\xBD", "\u3000", "abc", "\u20AC\u20AC",
  };
  std::vector<std::string> texts;
  for (const std::string& piece : pieces) {
    // Alone, and after runs of ASCII and of Chinese that put it at each place of the fast
    // road's sixteen-byte ASCII blocks and cut it at the end of the text.
    for (const std::size_t before : {0, 1, 7, 8, 9, 509, 510, 511, 512, 513}) {
      texts.push_back(std::string(before, 'a') + piece);
      texts.push_back(std::string(before, 'a') + piece + "x票y");
      std::string chinese;
      while (chinese.size() + 3 <= before) chinese += "票";
      texts.push_back(chinese + std::string(before - chinese.size(), 'b') + piece + "小票" + piece);
    }
  }
  std::string many;  // a text full of characters for the slow road
  for (int i = 0; i < 400; ++i) many += i % 3 == 0 ? "\U0001F600" : i % 3 == 1 ? "票" : "z";
  texts.push_back(many);
  for (const std::string& text : texts) {
    EXPECT_EQ(encode_gbk(text), by_character(text, true)) << testing::PrintToString(text);
    Bytes gb18030;
    append_gb18030(gb18030, text);
    EXPECT_EQ(gb18030, by_character(text, false)) << testing::PrintToString(text);
  }
}

}  // namespace
