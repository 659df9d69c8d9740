// The stream bytes of the request options and the style and barcode classes, from the page on.
#include <gtest/gtest.h>

#include <algorithm>

#include "escpos/gbk.h"
#include "job/print_job.h"
#include "support/log_capture.h"

namespace {

using namespace std::string_literals;

// Sends pages and raw bodies through build_print_stream and compares the whole result with ESC/POS
// bytes put together from the constants below. Each row of CASES gives the lines of one receipt;
// the parameterised test adds the header and tail its options call for and checks the warnings.
// The separate tests cover what a row cannot express: several copies, raw jobs and control
// characters in the page. The constants are initialised in the order they stand, so CASES has to
// stay below the strings it is built from.
const std::string RESET = "\x1B\x40"s, CHINESE_AND_SPACING = "\x1C\x26\x1B\x33\x18"s;
// The s suffix keeps the zero byte; as a plain literal LEFT would end after ESC a.
const std::string LEFT = "\x1B\x61\x00"s, CENTRE = "\x1B\x61\x01"s;
// Expected after the last line of each page, also when no cut follows.
const std::string FEED(8, '\n');
// GS V with 66 cuts partially and with 65 fully, both after feeding 16 units.
const std::string PARTIAL_CUT = "\x1D\x56\x42\x10"s, FULL_CUT = "\x1D\x56\x41\x10"s;
// ESC p takes 0 for pin 2 and 1 for pin 5, then the on and off times in steps of 2 ms: 25 gives 50
// ms, 250 gives 500 ms.
const std::string PULSE_2 = "\x1B\x70\x00\x19\xFA"s, PULSE_5 = "\x1B\x70\x01\x19\xFA"s;
const std::string BOLD_ON = "\x1B\x45\x01"s, BOLD_OFF = "\x1B\x45\x00"s;
// Each size is set twice because Chinese characters have their own mode: GS ! for the ASCII font,
// FS ! for the Chinese one. In GS ! the high half is the width and the low half the height; in FS
// ! bit 2 is the width and bit 3 the height, so 0x0C is both.
const std::string LARGE = "\x1D\x21\x11\x1C\x21\x0C"s, WIDE = "\x1D\x21\x10\x1C\x21\x04"s,
                  TALL = "\x1D\x21\x01\x1C\x21\x08"s, NORMAL_SIZE = "\x1D\x21\x00\x1C\x21\x00"s;

// Rows that use this check the layout, not the code table; the GB18030 and replacement rows spell
// out their bytes.
std::string gbk(std::string_view text) { return std::string(as_text(encode_gbk(text))); }

// Text position, height and module width must precede GS k, which prints at once. The byte after m
// counts the data including its code set marks, so "{BA" has length 3, and one byte limits the
// data to 255. No line feed follows, just the return to left alignment.
std::string barcode(char hri, char height, char module, char m, const std::string& data) {
  return CENTRE + "\x1D\x48"s + hri + "\x1D\x68"s + height + "\x1D\x77"s + module + "\x1D\x6B"s + m +
         static_cast<char>(data.size()) + data + LEFT;
}

std::string stream_of(const PrintJob& job) {
  ImageBudget images;
  const auto stream = build_print_stream(job, images);
  EXPECT_TRUE(stream.has_value());
  // A failed job is reported above and yields an empty string, so the caller's comparison fails
  // too instead of reading a missing value.
  return stream ? std::string(as_text(*stream)) : std::string();
}

struct FeatureCase {
  const char* name;
  std::string html;
  std::string lines;  // between the header and the feed
  // Left at its defaults a row expects the partial cut and no pulse.
  ReceiptOptions options = {};
  std::uint32_t width = 32;
  std::string warning = {};  // the one WARN the page gives, if any
};

// GoogleTest finds this by argument-dependent lookup, so it must share FeatureCase's namespace;
// without it a failure would show the row as raw bytes.
void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class ReceiptFeatures : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(ReceiptFeatures, GiveTheirBytes) {
  const FeatureCase& c = GetParam();
  // Has to exist before stream_of runs, since the warnings are logged while the stream is built.
  ScopedLogCapture log;
  PrintJob job{c.html, "", c.width, 1};
  job.options = c.options;
  // The pulse belongs between the reset and the Chinese mode, and a pin other than 2 or 5 adds
  // nothing.
  const std::string header = RESET + (c.options.drawer_pin == 2 ? PULSE_2 : c.options.drawer_pin == 5 ? PULSE_5 : "") +
                             CHINESE_AND_SPACING;
  const std::string tail = FEED + (c.options.cut == PaperCut::partial ? PARTIAL_CUT
                                   : c.options.cut == PaperCut::full  ? FULL_CUT
                                                                      : "");
  EXPECT_EQ(stream_of(job), header + c.lines + tail);
  std::vector<std::string> warnings;
  // The job also logs its progress at info level, which must not count as a warning.
  for (const CapturedRecord& r : log.records())
    if (r.level == LogLevel::Warn) warnings.push_back(r.message);
  if (c.warning.empty()) {
    EXPECT_TRUE(warnings.empty());
  } else {
    // Stops here on a wrong count, because the next line indexes the first warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  }
}

// Double-width characters halve the line: 32 columns hold 16. 合计 takes 4 and ￥12.00 takes 7, the
// full-width sign counting 2, which leaves 5 spaces.
const std::string ROW_32 = gbk("合计") + std::string(5, ' ') + gbk("￥12.00");   // 16 - 11 columns
const std::string ROW_48 = gbk("合计") + std::string(13, ' ') + gbk("￥12.00");  // 24 - 11 columns
const std::string LARGE_ROW = R"(<table><tr class="rp-large"><td>合计</td><td>￥12.00</td></tr></table>)";

// Code set C packs two digits into a byte, so 2026 becomes \x14\x1A. The expected module width
// follows from 12 dots a column: No.20260501-0001 needs 178 modules, which is 534 dots at width 3
// but 356 at width 2, within the 384 dots of 32 columns. The forty letters need 475 modules, too
// many for 384 dots even at width 1, yet they fit the 576 dots of 48 columns.
const FeatureCase CASES[] = {
    {"drawer pin 2 after the reset", "<p>a</p>", LEFT + "a\n", {.drawer_pin = 2}},
    {"drawer pin 5", "<p>a</p>", LEFT + "a\n", {.drawer_pin = 5}},
    {"full cut", "<p>a</p>", LEFT + "a\n", {.cut = PaperCut::full}},
    {"no cut, the same feed", "<p>a</p>", LEFT + "a\n", {.cut = PaperCut::none}},
    {"bold paragraph", R"(<p class="rp-bold">合计</p>)", BOLD_ON + LEFT + gbk("合计") + "\n" + BOLD_OFF},
    {"bold and large with other classes, single quotes", "<p class='x rp-large rp-bold'>A</p>",
     BOLD_ON + LARGE + LEFT + "A\n" + BOLD_OFF + NORMAL_SIZE},
    {"wide heading stays centred", R"(<h1 class="rp-wide">店</h1>)", WIDE + CENTRE + gbk("店") + "\n" + LEFT + NORMAL_SIZE},
    {"tall centred paragraph", R"(<p class="center rp-tall">X</p>)", TALL + CENTRE + "X\n" + LEFT + NORMAL_SIZE},
    {"each line of a styled div", R"(<div class="rp-bold">a<br>b</div>)",
     BOLD_ON + LEFT + "a\n" + BOLD_OFF + BOLD_ON + LEFT + "b\n" + BOLD_OFF},
    {"large two-column row at 32 fills 16", LARGE_ROW, LARGE + LEFT + ROW_32 + "\n" + NORMAL_SIZE},
    {"large two-column row at 48 fills 24", LARGE_ROW, LARGE + LEFT + ROW_48 + "\n" + NORMAL_SIZE, {}, 48},
    {"separator in a large line is half as long", R"(<div class="rp-large"><hr></div>)",
     LARGE + LEFT + std::string(16, '-') + "\n" + NORMAL_SIZE},
    {"CODE128 with code set C for even digit runs", R"(<div class="rp-barcode">No.20260501-0001</div>)",
     barcode(2, 80, 2, 73, "{BNo.{C\x14\x1A\x05\x01{B-{C\x00\x01"s)},
    {"CODE128 odd run: its last digit in B, and { doubled", R"(<div class="rp-barcode">12345{</div>)",
     barcode(2, 80, 3, 73, "{C\x0C\x22{B5{{"s)},
    {"CODE128 short digit runs stay in B", R"(<div class="rp-barcode">A123</div>)", barcode(2, 80, 3, 73, "{BA123")},
    {"height and text position", R"(<div class="rp-barcode" data-height="100" data-hri="none">A</div>)",
     barcode(0, 100, 3, 73, "{BA")},
    {"text above, height kept within 24..255", R"(<div class="rp-barcode" data-hri="above" data-height="9">A</div>)",
     barcode(1, 24, 3, 73, "{BA")},
    {"both texts, entities decoded first", R"(<div class="rp-barcode" data-hri="both">A&amp;B</div>)",
     barcode(3, 80, 3, 73, "{BA&B")},
    {"EAN-13 of 12 digits: the printer adds the check digit",
     R"(<div class="rp-barcode" data-type="ean13">690123456789</div>)", barcode(2, 80, 3, 67, "690123456789")},
    {"EAN-13 of 13 digits with the right check digit",
     R"(<div class="rp-barcode" data-type="ean13">6901234567892</div>)", barcode(2, 80, 3, 67, "6901234567892")},
    {"EAN-8", R"(<div class="rp-barcode" data-type="ean8">9638507</div>)", barcode(2, 80, 3, 68, "9638507")},
    {"UPC-A", R"(<div class="rp-barcode" data-type="upca">03600029145</div>)", barcode(2, 80, 3, 65, "03600029145")},
    {"CODE39", R"(<div class="rp-barcode" data-type="code39">AB-12</div>)", barcode(2, 80, 3, 69, "AB-12")},
    {"a wrong check digit prints the text", R"(<div class="rp-barcode" data-type="ean13">6901234567893</div>)",
     CENTRE + "6901234567893\n" + LEFT, {}, 32, "校验位错误"},
    {"EAN of letters prints the text", R"(<div class="rp-barcode" data-type="ean8">ABC</div>)",
     CENTRE + "ABC\n" + LEFT, {}, 32, "只能编码数字"},
    {"CODE128 of Chinese prints the text", R"(<div class="rp-barcode">条码</div>)", CENTRE + gbk("条码") + "\n" + LEFT,
     {}, 32, "ASCII"},
    {"too wide even at module width 1 prints the text",
     R"(<div class="rp-barcode">ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn</div>)",
     CENTRE + "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn\n" + LEFT, {}, 32, "纸宽"},
    {"the same at 48 columns fits 576 dots at module width 1",
     R"(<div class="rp-barcode">ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn</div>)",
     barcode(2, 80, 1, 73, "{BABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"), {}, 48},
    {"unknown type prints the text", R"(<div class="rp-barcode" data-type="qr">A</div>)", CENTRE + "A\n" + LEFT, {}, 32,
     "未知"},
    // 䶮 has a two-byte code in index gb18030 (as in GBK); 𠮷 and 㐀 have four-byte ones.
    {"GB18030: four-byte codes and the euro", "<p>𠮷䶮㐀€</p>",
     LEFT + "\x95\x34\xB2\x35\xFE\x9F\x81\x39\xEE\x39\xA2\xE3\n"s, {.encoding = TextEncoding::gb18030}},
    {"GBK keeps its replacement text", "<p>𠮷€</p>", LEFT + "&#134071;\x80\n"s},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReceiptFeatures, ::testing::ValuesIn(CASES));

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moves on by one byte, so overlapping matches count as well: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DrawerPulse, OncePerJobWhateverTheCopies) {
  PrintJob job{"<p>a</p>", "", 32, 3};
  job.options.drawer_pin = 5;
  const std::string stream = stream_of(job);
  EXPECT_EQ(occurrences(stream, PULSE_5), 1u);
  // The comparison ends at FS & because a copy's header goes on with its centred label, not with
  // the line spacing of a receipt's own header.
  EXPECT_TRUE(stream.starts_with(RESET + PULSE_5 + "\x1C\x26"s));
  job.options.drawer_pin = 0;
  // Without a pin the stream is shorter by exactly the five bytes of one pulse.
  EXPECT_EQ(stream_of(job).size() + PULSE_5.size(), stream.size());
}

TEST(RawJob, SendsTheBodyAsItIsOncePerCopy) {
  // The zero byte and 0xFF, which is not valid UTF-8, would not survive treatment as text. The
  // body's own pulse is repeated with each copy, unlike the pulse set in the options.
  const std::string body = "\x1B\x40\x1B\x70\x00\x19\xFAhello\xFF\n"s;
  PrintJob job{body, "", 32, 2};
  job.raw = true;
  EXPECT_EQ(stream_of(job), body + body);
  job.copies = 0;
  EXPECT_EQ(stream_of(job), body);
}

// The control characters of the page stay removed, the marks' own included, and a page
// without the new classes keeps the stream it always had.
TEST(Marks, ThePagesOwnControlCharactersNeverReachThePrinter) {
  const std::string styled = stream_of(PrintJob{"<p class=\"rp-bold\">\x04G\x1B\x05x</p><p>\x04Gy</p>", "", 32, 1});
  // The control bytes go and the letters beside them stay, so the second paragraph reads Gy and
  // gets no bold codes.
  EXPECT_EQ(styled, RESET + CHINESE_AND_SPACING + BOLD_ON + LEFT + "Gx\n" + BOLD_OFF + LEFT + "Gy\n" + FEED + PARTIAL_CUT);
  const std::string plain = stream_of(PrintJob{"<p>\x04Gy\x05</p>", "", 32, 1});
  EXPECT_EQ(plain, RESET + CHINESE_AND_SPACING + LEFT + "Gy\n" + FEED + PARTIAL_CUT);
  // A styled element inside a cell is not styled: the row's line is laid out as ever.
  const std::string in_cell = stream_of(PrintJob{"<tr><td><p class=\"rp-bold\">a</p></td><td>b</td></tr>", "", 8, 1});
  // The row fills its 8 columns: one letter, six spaces, one letter.
  EXPECT_EQ(in_cell, RESET + CHINESE_AND_SPACING + LEFT + "a      b\n" + FEED + PARTIAL_CUT);
  // Inside a heading a mark lands in the middle of the line: it is dropped with its letter.
  const std::string in_heading = stream_of(PrintJob{"<h1>T <p class=\"rp-bold\">x</p></h1>", "", 32, 1});
  EXPECT_EQ(in_heading, RESET + CHINESE_AND_SPACING + CENTRE + "T x\n" + LEFT + FEED + PARTIAL_CUT);
  // The literal is split because \x1Bb would be read as a single hex escape. In the result the ESC
  // is gone, the line break has become a space, and the content prints as a centred text line.
  const std::string barcode_text = stream_of(PrintJob{"<div class=\"rp-barcode\">a\x1B" "b\nc</div>", "", 32, 1});
  EXPECT_EQ(barcode_text, RESET + CHINESE_AND_SPACING + CENTRE + "ab c\n" + LEFT + FEED + PARTIAL_CUT);
}

}  // namespace
