// The whole logo block: fitting to the paper, the threshold and the framing bytes.
#include "escpos/logo.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/fake_logo_loader.h"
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

// Each image fixture under its own file name.
LogoLoader fixture_loader() {
  return {[](std::string_view name) -> std::optional<Bytes> {
    Bytes bytes = read_fixture(std::string(name));
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }};
}

std::optional<Bytes> fixture_block(const char* name, std::uint32_t paper_width) {
  return build_logo_block(name, paper_width, fixture_loader());
}

TEST(BuildLogoBlock, FitsWideLogosToThePaper) {
  struct Case {
    std::uint32_t paper_width, row_bytes, rows;
  } cases[] = {{32, 48, 96}, {1, 48, 96}, {33, 72, 144}, {48, 72, 144}};
  for (const auto& c : cases) {
    const Raster r = parse_block(fixture_block("black_800x200.png", c.paper_width));
    EXPECT_EQ(r.row_bytes, c.row_bytes) << c.paper_width;
    EXPECT_EQ(r.rows, c.rows) << c.paper_width;
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [](auto v) { return v == 0xFF; }));
  }
}

TEST(BuildLogoBlock, LeavesNarrowLogosAtTheirSize) {
  const Raster r = parse_block(fixture_block("black_300x120.png", 32));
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
    const Raster r = parse_block(fixture_block(c.fixture, 32));
    EXPECT_EQ(r.row_bytes, 5u) << c.fixture;
    EXPECT_EQ(r.rows, 10u) << c.fixture;
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [&](auto v) { return v == c.every_byte; }))
        << c.fixture;
  }
  const Raster greys = parse_block(fixture_block("grey_199_200.png", 32));
  EXPECT_EQ(greys.data, Bytes{0x80});  // 199 prints, 200 does not
}

TEST(BuildLogoBlock, NothingWithoutAUsableImage) {
  FakeLogoLoader logos;
  logos.add("text.png", Bytes{'h', 'i'});
  const LogoLoader loader = logos.loader();
  for (const char* src : {"text.png", "missing.png"}) {
    EXPECT_FALSE(build_logo_block(src, 32, loader).has_value()) << src;
  }
  // A blank source names nothing, so the loader is not asked.
  for (const char* src : {"", " \t\n"}) EXPECT_FALSE(build_logo_block(src, 32, loader).has_value());
  EXPECT_EQ(logos.asked(), (std::vector<std::string>{"text.png", "missing.png"}));
}

}  // namespace
