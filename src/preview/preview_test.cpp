// The drawing of streams: golden pictures of the encoder's features, wrapping, skipping and limits.
#include "preview/preview.h"

#include <gtest/gtest.h>

#include <functional>

#include "escpos/encoder.h"
#include "job/print_job.h"
#include "job/logo_source.h"
#include "escpos/gbk.h"
#include "image/image_decode.h"
#include "escpos/raster.h"
#include "reader/receipt_html.h"
#include "preview/glyphs.h"
#include "preview/png.h"
#include "support/golden_png.h"

namespace {

using namespace std::literals;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes page_stream(const std::string& fixture, std::uint32_t width) {
  const ParsedReceipt receipt = parse_receipt_html(read_preview_fixture(fixture), width);
  return encode_receipt(receipt.text, receipt.qr_url, receipt.logo_src, width, LogoLoader{load_logo_bytes});
}

Bytes justified_lines() {
  Bytes out = bytes("\x1B@\x1C&"sv);
  const char* lines[] = {"left 左", "centre 中", "right 右"};
  for (std::uint8_t n = 0; n < 3; ++n) {
    append(out, Bytes{0x1B, 0x61, n});
    append(out, encode_gbk(lines[n]));
    out.push_back(0x0A);
  }
  append(out, Bytes{0x1B, 0x61, 0x00});
  return out;
}

// A frame with a diagonal, `width` x `height` grey pixels.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> grey(std::size_t{width} * height, 255);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (x == 0 || y == 0 || x + 1 == width || y + 1 == height || x * height / width == y) grey[y * width + x] = 0;
  return grey;
}

// GS v 0 with scale m (0 normal, 1 double width, 2 double height, 3 both).
Bytes scaled_raster(std::uint8_t m) {
  Bytes command = raster_commands(pattern(40, 24), 40, 24);
  command[3] = m;
  return command;
}

Bytes logo_scales() {
  Bytes out = bytes("\x1B@\x1B\x61\x01");
  for (std::uint8_t m = 0; m < 4; ++m) append(out, scaled_raster(m));
  out.push_back(0x0A);
  return out;
}

// A 64-row picture sent as two commands of 32 rows, as tall logos are sent.
Bytes logo_bands() {
  const std::vector<std::uint8_t> grey = pattern(48, 64);
  const std::vector<std::uint8_t> top(grey.begin(), grey.begin() + 48 * 32), bottom(grey.begin() + 48 * 32, grey.end());
  Bytes out = bytes("\x1B@\x1B\x61\x01");
  append(out, raster_commands(top, 48, 32));
  append(out, raster_commands(bottom, 48, 32));
  return out;
}

Bytes cuts() {
  Bytes out = bytes("\x1B@");
  const std::string_view forms[] = {"\x1DV0"sv,     "\x1DV1"sv,     "\x1DV\x00"sv,   "\x1DV\x01"sv,
                                    "\x1DVA\x10"sv, "\x1DVB\x00"sv, "\x1DVa\x08"sv, "\x1DVh\x04"sv};
  char label = 'A';
  for (std::string_view cut : forms) {
    out.push_back(static_cast<std::uint8_t>(label++));
    out.push_back(0x0A);
    append(out, cut);
  }
  return out;
}

std::vector<std::uint8_t> paper_bits(const Drawing& d) {
  std::vector<std::uint8_t> bits;
  for (std::uint32_t y = 0; y < d.paper.height(); ++y)
    bits.insert(bits.end(), d.paper.row(y), d.paper.row(y) + d.paper.row_bytes());
  return bits;
}

// The additions a till asks for: drawer mark, sizes, weight, GB18030 boxes, the four kinds of
// barcode with their text above, below, both or none, and a full cut.
TEST(Preview, GoldenPicturesOfTheAdditions) {
  for (const std::uint32_t width : {32u, 48u}) {
    PrintJob job{read_preview_fixture("additions.html"), "", width, 1};
    job.options = ReceiptOptions{.cut = PaperCut::full, .encoding = TextEncoding::gb18030, .drawer_pin = 5};
    ImageBudget images;
    const auto stream = build_print_stream(job, images);
    ASSERT_TRUE(stream.has_value());
    const Drawing drawing = draw_stream(*stream, PreviewOptions{.dots = print_dots_for_width(width)});
    for (const SkippedCommand& s : drawing.skipped) ADD_FAILURE() << width << " skipped " << describe(s);
    EXPECT_TRUE(matches_golden(encode_png(drawing.paper), "additions_" + std::to_string(width) + ".png"));
  }
}

TEST(Preview, GoldenPictures) {
  struct Case {
    const char* golden;
    std::function<Bytes()> stream;
    std::uint32_t dots;
  };
  const Case cases[] = {
      {"wrap_32.png", [] { return page_stream("wrap.html", 32); }, 384},
      {"layout_32.png", [] { Bytes s = justified_lines(); append(s, page_stream("layout.html", 32)); return s; }, 384},
      {"layout_48.png", [] { Bytes s = justified_lines(); append(s, page_stream("layout.html", 48)); return s; }, 576},
      {"logo_scales.png", logo_scales, 384},
      {"logo_bands.png", logo_bands, 384},
      {"cuts.png", cuts, 384},
  };
  for (const Case& c : cases) {
    const Drawing drawing = draw_stream(c.stream(), PreviewOptions{.dots = c.dots});
    EXPECT_EQ(drawing.paper.width(), c.dots) << c.golden;
    for (const SkippedCommand& s : drawing.skipped) ADD_FAILURE() << c.golden << " skipped " << describe(s);
    EXPECT_TRUE(matches_golden(encode_png(drawing.paper), c.golden));
  }
}

TEST(Preview, StackedBandsDrawLikeOneImage) {
  Bytes whole = bytes("\x1B@\x1B\x61\x01");
  append(whole, raster_commands(pattern(48, 64), 48, 64));
  EXPECT_EQ(paper_bits(draw_stream(logo_bands())), paper_bits(draw_stream(whole)));
}

TEST(Preview, PngDecodesToThePaper) {
  const Drawing drawing = draw_stream(page_stream("layout.html", 32));
  const Bytes png = encode_png(drawing.paper);
  const std::optional<GreyImage> image = decode_image(png.data(), png.size());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, drawing.paper.width());
  ASSERT_EQ(image->height, drawing.paper.height());
  std::size_t mismatches = 0;
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const bool dot = drawing.paper.row(y)[x / 8] & (0x80 >> (x % 8));
      if (dot != (image->pixels[std::size_t{y} * image->width + x] < 0.5f)) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0u);
}

// Line pitch 30, 12-dot ASCII cells: a line of width / 12 characters fits, one more wraps.
TEST(Preview, WrapsAtTheRightEdgeAsThePrinterDoes) {
  struct Case {
    std::string text;
    std::uint32_t dots, height;
  };
  const Case cases[] = {
      {std::string(32, 'x') + "\n", 384, 30},
      {std::string(33, 'x') + "\n", 384, 60},
      {std::string(31, 'x') + "\x1C&\xD6\xD0\n", 384, 60},  // the character needs 24 dots; 12 are left
      {std::string(30, 'x') + "\x1C&\xD6\xD0\n", 384, 30},
      {std::string(48, 'x') + "\n", 576, 30},
      {"\x1D!\x11" + std::string(16, 'x') + "x\n", 384, 48 + 48},  // double size: 24 x 48 cells
  };
  for (const Case& c : cases)
    EXPECT_EQ(draw_stream(bytes(c.text), PreviewOptions{.dots = c.dots}).paper.height(), c.height) << c.text;
}

TEST(Preview, SkipsOtherCommandsByTheirLengthAndListsThem) {
  // ESC t 1, GS L 0 0, GS ( L with 4 parameter bytes, ESC z (unknown), a stray 01.
  const Bytes noisy = bytes("ab\x1Bt\x01\x1DL\x00\x00\x1D(L\x04\x00" "0123\x1Bz\x01" "cd\n"sv);
  const Drawing drawing = draw_stream(noisy);
  ASSERT_EQ(drawing.skipped.size(), 5u);
  EXPECT_EQ(describe(drawing.skipped[0]), "offset 2: 1B 74 01 ESC t");
  EXPECT_EQ(describe(drawing.skipped[1]), "offset 5: 1D 4C 00 00 GS L");
  EXPECT_EQ(describe(drawing.skipped[2]), "offset 9: 1D 28 4C 04 00 30 31 32 33 GS (");
  EXPECT_EQ(describe(drawing.skipped[3]), "offset 18: 1B 7A unknown command");
  EXPECT_EQ(describe(drawing.skipped[4]), "offset 20: 01 control byte");
  EXPECT_EQ(paper_bits(drawing), paper_bits(draw_stream(bytes("abcd\n"))));
}

TEST(Preview, BadBytesAreBoxesAndListed) {
  struct Case {
    std::string stream, listed;
  };
  const Case cases[] = {
      {"\xD6\xD0\n", "offset 0: D6 byte above 0x7F outside Chinese mode"},
      {"\x1C&\xFF\n", "offset 2: FF broken GBK pair"},
      {"\x1C&\xD6\x30\n", "offset 2: D6 broken GBK pair"},     // an ASCII trail is read again
      {"\x1C&\x81\xFF\n", "offset 2: 81 FF broken GBK pair"},  // a trail above 0x7F goes with it
      {"\x1C&\xAA\xA1\n", "offset 2: AA A1 GBK character without a glyph"},  // user-defined area
      {"\x1C&\xD6", "offset 2: D6 broken GBK pair"},
      {"\x1D(k\x10\x00"s, "offset 0: 1D 28 6B 10 00 GS ("},  // cut off by the end of the stream
  };
  for (const Case& c : cases) {
    const Drawing drawing = draw_stream(bytes(c.stream));
    ASSERT_FALSE(drawing.skipped.empty()) << c.listed;
    EXPECT_EQ(describe(drawing.skipped[0]), c.listed);
  }
  // The box takes the cell, so the text after it keeps its place.
  EXPECT_EQ(draw_stream(bytes("\x80x\n")).paper.height(), 30u);
  EXPECT_NE(paper_bits(draw_stream(bytes("\x80\n"))), paper_bits(draw_stream(bytes(" \n"))));
}

TEST(Glyphs, TheTableCoversAsciiAndGbk) {
  for (int b = 0x20; b <= 0x7E; ++b) EXPECT_EQ(single_byte_glyph(static_cast<std::uint8_t>(b)).kind, Glyph::drawn) << b;
  EXPECT_EQ(single_byte_glyph(0x7F).kind, Glyph::not_a_character);
  int drawn = 0, gb2312_missing = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const Glyph g = gbk_glyph(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
      drawn += g.kind == Glyph::drawn;
      // The 6,763 hanzi of GB2312 (B0A1..F7FE without D7FA..D7FE) all have a glyph.
      if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA1 && !(lead == 0xD7 && trail >= 0xFA))
        gb2312_missing += g.kind != Glyph::drawn;
    }
  EXPECT_EQ(gb2312_missing, 0);
  EXPECT_GT(drawn, 21'700);
  EXPECT_EQ(gbk_glyph(0xA8, 0x50).kind, Glyph::no_glyph);  // U+2252, which the font lacks
}

TEST(Preview, TextWithoutLineFeedIsNotPrinted) {
  const Drawing drawing = draw_stream(bytes("held"));
  EXPECT_EQ(drawing.paper.height(), 0u);
  ASSERT_EQ(drawing.skipped.size(), 1u);
  EXPECT_EQ(drawing.skipped[0].offset, 4u);
}

TEST(Preview, EndsWithAMarkWhereThePaperRunsOut) {
  Bytes feeds;
  for (int i = 0; i < 40; ++i) append(feeds, bytes("\x1B\x33\xFF\x1B\x64\xFF"));  // 40 x 255 x 255 dots
  const Drawing drawing = draw_stream(feeds, PreviewOptions{.max_height = 100'000});
  EXPECT_TRUE(drawing.paper.truncated());
  EXPECT_EQ(drawing.paper.height(), 100'000u);
  EXPECT_NE(drawing.paper.row(99'999)[0] | drawing.paper.row(99'998)[0] | drawing.paper.row(99'997)[0], 0);
  EXPECT_FALSE(draw_stream(bytes("x\n")).paper.truncated());
}

TEST(Preview, PaperWidthAndAreaBounds) {
  EXPECT_EQ(print_dots_for_width(0), 12u);
  EXPECT_EQ(print_dots_for_width(32), 384u);
  EXPECT_EQ(print_dots_for_width(48), 576u);
  EXPECT_EQ(print_dots_for_width(5000), 12'000u);
  // Wide paper keeps the picture within the same number of dots as 80 mm paper.
  Bytes feed = bytes("\x1B\x33\xFF");
  for (int i = 0; i < 200; ++i) append(feed, bytes("\x1B\x64\xFF"));
  const Drawing wide = draw_stream(feed, PreviewOptions{.dots = 12'000});
  EXPECT_TRUE(wide.paper.truncated());
  EXPECT_EQ(wide.paper.height(), MAX_PAPER_DOTS / 12'000);
}

}  // namespace
