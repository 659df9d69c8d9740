// Fitting a logo to the printable width: the target size and the Lanczos-3 resampler.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_decode.h"

struct ImageSize {
  std::uint32_t width;
  std::uint32_t height;
};

// The size a w x h logo is printed at on `dot_width` dots: unchanged unless wider, then
// reduced by the printer's rounding rules (single-precision target height, at least 1).
ImageSize fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t dot_width);

// Resamples with a separable Lanczos filter of radius 3, its support widened by the
// reduction factor; values are not clamped (the grey step does that).
GreyImage resample_lanczos3(const GreyImage& source, ImageSize size);

// 8-bit grey: each value times 255, rounded, clamped to 0..255.
std::vector<std::uint8_t> to_grey8(const GreyImage& image);
