// The whole logo block: fitting to the paper, the threshold and the framing bytes.
#include "escpos/logo.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace {

struct Raster {
  std::uint32_t row_bytes = 0, rows = 0;
  Bytes data;
};

// Checks the centre ... LF left framing and one GS v 0 command, and takes them apart.
Raster parse_block(const std::optional<Bytes>& block) {
  Raster r;
  EXPECT_TRUE(block.has_value());
  if (!block || block->size() < 15) return r;
  const Bytes& b = *block;
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 7), (Bytes{0x1B, 0x61, 0x01, 0x1D, 0x76, 0x30, 0x00}));
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{0x0A, 0x1B, 0x61, 0x00}));
  r.row_bytes = b[7] | b[8] << 8;
  r.rows = b[9] | b[10] << 8;
  r.data.assign(b.begin() + 11, b.end() - 4);
  EXPECT_EQ(r.data.size(), std::size_t{r.row_bytes} * r.rows);
  return r;
}

std::string fixture_path(const char* name) { return image_fixture(name).string(); }

TEST(BuildLogoBlock, FitsWideLogosToThePaper) {
  struct Case {
    std::uint32_t paper_width, row_bytes, rows;
  } cases[] = {{32, 48, 96}, {1, 48, 96}, {33, 72, 144}, {48, 72, 144}};
  for (const auto& c : cases) {
    const Raster r = parse_block(build_logo_block(fixture_path("black_800x200.png"), c.paper_width));
    EXPECT_EQ(r.row_bytes, c.row_bytes) << c.paper_width;
    EXPECT_EQ(r.rows, c.rows) << c.paper_width;
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [](auto v) { return v == 0xFF; }));
  }
}

TEST(BuildLogoBlock, LeavesNarrowLogosAtTheirSize) {
  const Raster r = parse_block(build_logo_block(fixture_path("black_300x120.png"), 32));
  ASSERT_EQ(r.row_bytes, 38u);
  ASSERT_EQ(r.rows, 120u);
  for (std::uint32_t y = 0; y < r.rows; ++y) {
    EXPECT_EQ(r.data[y * 38 + 36], 0xFF);
    EXPECT_EQ(r.data[y * 38 + 37], 0xF0);
  }
}

TEST(BuildLogoBlock, ThresholdsTheStoredColourIgnoringAlpha) {
  struct Case {
    const char* fixture;
    std::uint8_t every_byte;
  } cases[] = {{"white_40x10.png", 0x00}, {"transparent_black_40x10.png", 0xFF}};
  for (const auto& c : cases) {
    const Raster r = parse_block(build_logo_block(fixture_path(c.fixture), 32));
    EXPECT_EQ(r.row_bytes, 5u) << c.fixture;
    EXPECT_EQ(r.rows, 10u) << c.fixture;
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [&](auto v) { return v == c.every_byte; }))
        << c.fixture;
  }
  const Raster greys = parse_block(build_logo_block(fixture_path("grey_199_200.png"), 32));
  EXPECT_EQ(greys.data, Bytes{0x80});  // 199 prints, 200 does not
}

TEST(BuildLogoBlock, TakesADataUrl) {
  const std::string url = "data:image/png;base64," + to_base64(read_fixture("pattern.png"));
  const Raster r = parse_block(build_logo_block(url, 32));
  Bytes rows;
  for (int y = 0; y < 8; ++y) rows.insert(rows.end(), {0xFF, 0x00});  // left half black
  EXPECT_EQ(r.data, rows);
}

TEST(BuildLogoBlock, NothingWithoutAUsableImage) {
  ScratchDir dir;
  const auto text = dir.write("logo.png", Bytes{'h', 'i'});
  // A data URL that decodes is final: its bytes are not an image, so no logo.
  for (const std::string& src : {std::string(""), std::string(" \t\n"), text.string(),
                                 std::string("data:image/png;base64,TWFu"), std::string("missing.png")}) {
    EXPECT_FALSE(build_logo_block(src, 32).has_value()) << src;
  }
}

}  // namespace
