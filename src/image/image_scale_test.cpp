// Fitting to the paper: the size arithmetic and the Lanczos-3 resampler's behaviour.
#include "image/image_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(FittedSize, ReducesOnlyWiderImages) {
  struct Case {
    std::uint32_t w, h, dots, want_w, want_h;
  } cases[] = {
      {800, 200, 384, 384, 96},  {800, 200, 576, 576, 144}, {300, 120, 384, 300, 120},
      {384, 5000, 384, 384, 5000}, {385, 1, 384, 384, 1},    {10000, 1, 384, 384, 1},
      {1000, 0, 384, 1000, 0},    {1000, 333, 576, 576, 192},
  };
  for (const auto& c : cases) {
    const ImageSize got = fitted_size(c.w, c.h, c.dots);
    EXPECT_EQ(got.width, c.want_w) << c.w << "x" << c.h << " on " << c.dots;
    EXPECT_EQ(got.height, c.want_h) << c.w << "x" << c.h << " on " << c.dots;
  }
}

GreyImage split_image(std::uint32_t w, std::uint32_t h) {
  GreyImage image{w, h, std::vector<float>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.pixels[y * w + x] = x < w / 2 ? 0.0f : 1.0f;
  return image;
}

TEST(ResampleLanczos3, KeepsAFlatLevelUpToTheEdges) {
  GreyImage flat{800, 200, std::vector<float>(800 * 200, 0.5f)};
  const GreyImage out = resample_lanczos3(flat, {384, 96});
  ASSERT_EQ(out.pixels.size(), 384u * 96);
  for (float v : out.pixels) ASSERT_NEAR(v, 0.5f, 1e-5f);
}

TEST(ResampleLanczos3, KeepsAnEdgeInPlace) {
  const GreyImage out = resample_lanczos3(split_image(800, 20), {384, 10});
  const auto grey = to_grey8(out);
  for (std::uint32_t y = 0; y < 10; ++y) {
    // Away from the edge the halves stay black and white; the edge sits in the middle.
    EXPECT_EQ(grey[y * 384 + 0], 0);
    EXPECT_EQ(grey[y * 384 + 180], 0);
    EXPECT_EQ(grey[y * 384 + 204], 255);
    EXPECT_EQ(grey[y * 384 + 383], 255);
    EXPECT_LT(grey[y * 384 + 191], 128);
    EXPECT_GT(grey[y * 384 + 192], 128);
  }
}

TEST(ToGrey8, RoundsAndClamps) {
  GreyImage image{5, 1, {-0.2f, 199.0f / 255, 199.4f / 255, 199.6f / 255, 1.3f}};
  EXPECT_EQ(to_grey8(image), (std::vector<std::uint8_t>{0, 199, 199, 200, 255}));
}

}  // namespace
