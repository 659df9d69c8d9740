// The receipt stream, byte for byte, and the removal of control characters from the text.
#include "escpos/encoder.h"

#include <gtest/gtest.h>

#include "escpos/gbk.h"
#include "escpos/receipt_options.h"
#include "escpos/logo.h"
#include "escpos/qr.h"
#include "support/fake_logo_loader.h"
#include "support/test_files.h"

namespace {

using namespace std::string_literals;

const std::string HEADER = "\x1B\x40\x1C\x26\x1B\x33\x18"s;
const std::string LEFT = "\x1B\x61\x00"s;
const std::string CENTRE = "\x1B\x61\x01"s;
const std::string TAIL = "\n\n\n\n\n\n\n\n\x1D\x56\x42\x10"s;
const std::string SEP32(32, '-');

std::string encoded(std::string_view text, std::uint32_t width = 32) {
  return std::string(as_text(encode_receipt(text, "", "", width, FakeLogoLoader().loader())));
}

std::string gbk(std::string_view text) { return std::string(as_text(encode_gbk(text))); }

struct EncoderCase {
  const char* name;
  std::string text;
  std::string lines;  // what stands between the header and the tail
  std::uint32_t width = 32;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class Encoder : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(Encoder, GivesTheBytes) {
  const EncoderCase& c = GetParam();
  EXPECT_EQ(encoded(c.text, c.width), HEADER + c.lines + TAIL);
}

const EncoderCase CASES[] = {
    {"empty text", "", "\n"},
    {"blank lines", "a\n\nb", LEFT + "a\n" + "\n" + LEFT + "b\n"},
    {"white space only lines", " \n\u3000\t", "\n\n"},
    {"trailing line feed gives an empty piece", "a\n", LEFT + "a\n\n"},
    {"plain line keeps leading, loses trailing white space", "  a b \u3000 ", LEFT + "  a b\n"},
    {"separator", SEP32, LEFT + SEP32 + "\n"},
    {"indented separator loses its indentation", "  " + SEP32 + " \u3000", LEFT + SEP32 + "\n"},
    {"wrong length separator is plain", "  " + std::string(31, '-'), LEFT + "  " + std::string(31, '-') + "\n"},
    {"separator of width 48", std::string(48, '-'), LEFT + std::string(48, '-') + "\n", 48},
    {"separator of width 32 at width 48 is plain", SEP32, LEFT + SEP32 + "\n", 48},
    {"centred line", "\x01 标题 ", CENTRE + gbk("标题") + "\n" + LEFT},
    {"sub-title mark", "\x03欢迎", CENTRE + gbk("欢迎") + "\n" + LEFT},
    {"third mark", "\x02x", CENTRE + "x\n" + LEFT},
    {"centred empty line sends nothing", "a\n\x01\n\x03 \u3000\nb", LEFT + "a\n" + LEFT + "b\n"},
    {"mark after white space is plain", " \x01T", LEFT + " \x01T\n"},
    {"mark inside a line is plain", "a\x01", LEFT + "a\x01\n"},
    {"separator test before the mark test", "\x01", ""},
    {"justification after each line", "\x01T\nplain\n" + SEP32 + "\n\x03S",
     CENTRE + "T\n" + LEFT + LEFT + "plain\n" + LEFT + SEP32 + "\n" + CENTRE + "S\n" + LEFT},
    {"euro and emoji", "€ \U0001F600", LEFT + "\x80 &#128512;\n"},
    {"Chinese text goes as GBK", "合计  ￥12.00", LEFT + gbk("合计") + "  \xA3\xA4" "12.00\n"},
    {"width 0: an empty piece is blank first", "", "\n", 0},
    // The safe form: C0 controls other than TAB, LF and the marks, and DEL, are removed.
    {"escape sequences removed", "x\x1B\x70\x00\x19\xFAy"s, LEFT + "xp&#65533;y\n"s},
    {"controls removed", "a\x00\x04\x07\x08\x0B\x0C\x0D\x0E\x10\x1B\x1C\x1D\x1E\x1F\x7F" "b\tc"s, LEFT + "ab\tc\n"},
    {"marks and tab kept", "\x01T\t\x02\x03", CENTRE + "T\t\x02\x03\n" + LEFT},
    {"CR LF becomes LF", "a\r\nb\r", LEFT + "a\n" + LEFT + "b\n"},
    {"control before a mark leaves the mark first", "\x1B\x01T", CENTRE + "T\n" + LEFT},
    {"line of controls is blank", "\x1B\x1D", "\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Encoder, ::testing::ValuesIn(CASES), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// Every byte below 0x80 inside a long line (the scan reads sixteen bytes at a time): removed
// exactly when it is a C0 control other than TAB, LF and the marks, or DEL.
TEST(EncoderStream, EachControlByteOfALongLineIsRemovedOrKept) {
  for (int b = 0; b < 0x80; ++b) {
    const bool removed = b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && (b < 0x01 || b > 0x03));
    if (b == '\n') continue;  // ends the line: the cases above
    const std::string before(21, 'a'), after(30, 'b');
    const std::string text = before + static_cast<char>(b) + after;
    const std::string expected = LEFT + before + (removed ? "" : std::string(1, static_cast<char>(b))) + after + "\n";
    EXPECT_EQ(std::string(as_text(encode_receipt(text, "", "", 32, FakeLogoLoader().loader()))), HEADER + expected + TAIL)
        << "byte " << b;
  }
}

// The lines of a receipt are written in one pass where they can be, and the text's last line
// (with any line the one pass cannot take) the two-step way: each line of a long text must be
// written as it is alone, at the text's end. The lines come back after many others, so that
// they fall at every place of the writer's windows of room.
TEST(EncoderStream, EachLineOfALongTextIsWrittenAsItIsAlone) {
  const std::string lines[] = {
      "芒果 (大)                ￥18.50", "Orange juice & ice       ￥12.00", "", "  ", "  \u3000", "\u3000",
      "a \u3000", "a\t", "\ta", "a  \x01b", " \x03欢迎", "\x01标题 ", "\x02", "€ 1", "a€", "\U0001F600 x",
      "\u00B7\u00A5\u0080", "\uE5E5\uE78D\uE4C5\uD55C\u0800", "中", "中文", "a中", std::string(32, '-'),
      "  " + std::string(32, '-') + " ", "\t" + std::string(32, '-'), std::string(31, '-'),
      std::string(600, 'x'), std::string(509, 'y') + "中", "\xE4\xB8", "\xFF" "a", "a\xE4\xB8\xAD\xAD",
  };
  // A control character that is removed has the whole text written again without it: one
  // such line at a time among the others.
  const std::string with_controls[] = {"x\x1By", "中\x7F", "  \x07", "ab" + std::string(1, '\0') + "c", "\x1B"};
  for (const TextEncoding encoding : {TextEncoding::gbk, TextEncoding::gb18030}) {
    for (const std::uint32_t width : {32u, 1u, 0u}) {
      ReceiptOptions options;
      options.encoding = encoding;
      const auto lines_of = [&](std::string_view text) {
        const std::string stream(as_text(encode_receipt(text, "", "", width, FakeLogoLoader().loader(), options)));
        return stream.substr(HEADER.size(), stream.size() - HEADER.size() - TAIL.size());
      };
      std::string text, expected;
      for (int round = 0; round < 40; ++round) {
        for (std::size_t i = round % 5; i < std::size(lines); ++i) {
          text += lines[i] + "\n";
          expected += lines_of(lines[i]);
        }
      }
      for (const std::string& last : {std::string("中"), std::string("a"), std::string("\xE4"), std::string()}) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", last line " << testing::PrintToString(last));
        EXPECT_EQ(lines_of(text + last), expected + lines_of(last));
      }
      for (const std::string& line : with_controls) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", line " << testing::PrintToString(line));
        EXPECT_EQ(lines_of(text + line + "\na"), expected + lines_of(line) + lines_of("a"));
      }
    }
  }
}

TEST(EncoderStream, EmptyTextIsExactlyHeaderLineFeedAndTail) {
  const Bytes expected = {0x1B, 0x40, 0x1C, 0x26, 0x1B, 0x33, 0x18, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A,
                          0x0A, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x42, 0x10};
  EXPECT_EQ(encode_receipt("", "", "", 32, FakeLogoLoader().loader()), expected);
}

TEST(EncoderStream, QrBlockFollowsTheLines) {
  const std::string qr = "https://x.cn/q?a=1&amp;b\x1B";  // the QR data stays as it is
  const Bytes stream = encode_receipt("a", qr, "", 32, FakeLogoLoader().loader());
  const Bytes block = build_qr_block(qr);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(std::string(as_text(stream)), HEADER + LEFT + "a\n" + std::string(as_text(block)) + TAIL);
}

TEST(EncoderStream, LogoBlockFollowsTheHeader) {
  FakeLogoLoader logos;
  logos.add("logo.png", read_fixture("pattern.png"));
  const std::optional<Bytes> block = build_logo_block("logo.png", 32, logos.loader());
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(std::string(as_text(encode_receipt("a", "", "logo.png", 32, logos.loader()))),
            HEADER + std::string(as_text(*block)) + LEFT + "a\n" + TAIL);
}

TEST(EncoderStream, BlankOrUnusableLogoSourceGivesNoLogo) {
  FakeLogoLoader logos;
  logos.add("text.png", Bytes{'h', 'i'});
  for (const char* src : {" \u3000", "text.png", "/nonexistent/logo.png"})
    EXPECT_EQ(encoded("a"), std::string(as_text(encode_receipt("a", "", src, 32, logos.loader())))) << src;
  // White space of any kind names no logo: nothing is loaded for it.
  EXPECT_EQ(logos.asked(), (std::vector<std::string>{"text.png", "/nonexistent/logo.png"}));
}

TEST(EncoderStream, HugeWidthNeedsNoSeparator) {
  EXPECT_EQ(encoded("---", 4000000000u), HEADER + LEFT + "---\n" + TAIL);
}

}  // namespace
