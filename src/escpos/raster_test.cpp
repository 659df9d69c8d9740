// GS v 0 packing: the threshold, the bit order, row padding and tall images.
#include "escpos/raster.h"

#include <gtest/gtest.h>

namespace {

TEST(RasterCommands, DotsBelow200MostSignificantBitFirst) {
  // Grey 199 prints, 200 does not; x = 0 is the top bit of the first byte.
  const std::vector<std::uint8_t> grey = {199, 200, 0, 255, 255, 255, 255, 255, 12};
  const Bytes out = raster_commands(grey, 9, 1);
  EXPECT_EQ(out, (Bytes{0x1D, 0x76, 0x30, 0x00, 2, 0, 1, 0, 0xA0, 0x80}));
}

TEST(RasterCommands, PadsEachRowWithZeroBits) {
  const std::vector<std::uint8_t> black(300 * 2, 0);
  const Bytes out = raster_commands(black, 300, 2);
  ASSERT_EQ(out.size(), 8u + 38 * 2);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 38, 0, 2, 0}));
  for (int row = 0; row < 2; ++row) {
    const auto* r = out.data() + 8 + row * 38;
    EXPECT_EQ(r[36], 0xFF);
    EXPECT_EQ(r[37], 0xF0);  // 300 = 37 * 8 + 4
  }
}

TEST(RasterCommands, SplitsImagesTallerThanTheHeightField) {
  const std::uint32_t height = 65535 + 4465;
  std::vector<std::uint8_t> grey(8 * height, 255);
  grey[8 * 65535] = 0;  // first pixel of the second command's first row
  const Bytes out = raster_commands(grey, 8, height);
  ASSERT_EQ(out.size(), 8u + 65535 + 8 + 4465);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 1, 0, 0xFF, 0xFF}));
  const auto second = out.begin() + 8 + 65535;
  EXPECT_EQ(Bytes(second, second + 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 1, 0, 0x71, 0x11}));
  EXPECT_EQ(second[8], 0x80);
}

TEST(RasterCommands, NothingForAnEmptyOrMismatchedImage) {
  EXPECT_TRUE(raster_commands({}, 0, 0).empty());
  EXPECT_TRUE(raster_commands({0, 0}, 3, 1).empty());
}

}  // namespace
