// Decoding by content: one fixture per format, foreign bytes, and the memory bound.
#include "image/image_decode.h"

#include <gtest/gtest.h>

#include "image/image_formats.h"
#include "image/image_scale.h"
#include "support/test_files.h"

namespace {

// Every format fixture is 16 x 8: the left half black, the right half white.
TEST(DecodeImage, ReadsEveryFormatByItsSignature) {
  const char* fixtures[] = {"pattern.png", "pattern.jpg", "pattern.gif", "pattern.webp",
                            "pattern.bmp", "pattern.ico", "pattern.tif", "pattern.ppm",
                            "pattern.pbm", "pattern.qoi", "pattern.ff",  "pattern.dds",
                            "pattern.hdr", "pattern.exr"};
  for (const char* name : fixtures) {
    const Bytes bytes = read_fixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    auto image = decode_image(bytes.data(), bytes.size());
    ASSERT_TRUE(image.has_value()) << name;
    ASSERT_EQ(image->width, 16u) << name;
    ASSERT_EQ(image->height, 8u) << name;
    const auto grey = to_grey8(*image);
    for (std::size_t y = 0; y < 8; ++y) {
      EXPECT_LT(grey[y * 16 + 1], 40) << name << " row " << y;
      EXPECT_GT(grey[y * 16 + 14], 215) << name << " row " << y;
    }
  }
}

TEST(DecodeImage, IgnoresTheNameAndRefusesForeignBytes) {
  const std::string texts[] = {"", "GIF8", "not an image", "P7\n16 8\n", std::string("\0\0\1\0", 4),
                               "<svg xmlns='http://www.w3.org/2000/svg'/>"};
  for (const auto& t : texts) {
    EXPECT_FALSE(decode_image(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()).has_value())
        << t;
  }
}

// A decoder may give a picture for a file cut short (the rows read so far), but never one of
// another size, with pixels missing or outside black to white; and the signature alone is
// never a picture.
TEST(DecodeImage, AFixtureCutShortGivesNothingOrAWellFormedPicture) {
  for (const char* name : {"pattern.png", "pattern.webp", "pattern.tif", "pattern.qoi", "pattern.exr",
                           "pattern.ico", "pattern.ff", "pattern.dds", "pattern.pbm", "pattern.hdr"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = read_fixture(name);
    ASSERT_FALSE(bytes.empty());
    for (std::size_t n = 0; n < bytes.size(); n += 7) {
      SCOPED_TRACE(n);
      Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      auto image = decode_image(cut.data(), cut.size());
      if (n <= 8) {
        EXPECT_FALSE(image.has_value());
      }
      if (!image) continue;
      EXPECT_EQ(image->width, 16u);
      EXPECT_EQ(image->height, 8u);
      ASSERT_EQ(image->pixels.size(), 16u * 8u);
      for (float v : image->pixels) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
  }
}

// Run-length HDR scanlines with a zero-length literal run would keep stb_image spinning.
TEST(DecodeImage, RefusesHdrScanlinesThatNeverEnd) {
  std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";
  hdr += std::string("\x02\x02\x00\x08", 4);
  hdr += std::string("\x88\x10", 2) + std::string(1, '\0');  // a run of 8, then a zero count
  EXPECT_FALSE(decode_image(reinterpret_cast<const std::uint8_t*>(hdr.data()), hdr.size()).has_value());
  // A fuzzer's find: a header that only stb's own way of reading lines takes apart right.
  const Bytes found = read_fixture("spinning_rle.hdr");
  ASSERT_FALSE(found.empty());
  EXPECT_FALSE(decode_image(found.data(), found.size()).has_value());
}

// A header alone can claim a picture far larger than the data: refused before decoding.
TEST(DecodeImage, RefusesSizesOverTheBudget) {
  Bytes ff = read_fixture("pattern.ff");
  ff[8] = 0x00, ff[9] = 0x01, ff[10] = 0x00, ff[11] = 0x00;  // width 65536
  ff[12] = 0x00, ff[13] = 0x01, ff[14] = 0x00, ff[15] = 0x00;
  EXPECT_FALSE(decode_image(ff.data(), ff.size()).has_value());

  Bytes png = read_fixture("pattern.png");
  png[16] = 0x00, png[17] = 0x00, png[18] = 0x40, png[19] = 0x00;  // IHDR width 16384
  png[20] = 0x00, png[21] = 0x00, png[22] = 0x40, png[23] = 0x00;
  EXPECT_FALSE(decode_image(png.data(), png.size()).has_value());

  const std::uint64_t limit_pixels = MAX_DECODE_BYTES / (4 + sizeof(float));
  EXPECT_TRUE(fits_decode_budget(limit_pixels, 1, 4));
  EXPECT_FALSE(fits_decode_budget(limit_pixels + 1, 1, 4));
  EXPECT_FALSE(fits_decode_budget(0, 10, 4));
}

}  // namespace
