// Fitting a logo to the printable width: the target size and the Lanczos-3 resampler.
#include "image/image_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace {

constexpr double RADIUS = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < RADIUS ? sinc(x) * sinc(x / RADIUS) : 0.0; }

std::uint32_t round_at_least_one(double v) {
  const double r = std::round(v);  // halves away from zero
  return r < 1.0 ? 1u : static_cast<std::uint32_t>(r);
}

// The taps of one output position along one axis: the first source index and its weights.
struct Taps {
  std::size_t first;
  std::vector<float> weights;
};

std::vector<Taps> axis_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);
  const double support = RADIUS * stretch;
  std::vector<Taps> taps(out);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0.0;
    for (std::int64_t j = lo; j < hi; ++j) {
      w.push_back(lanczos3((j + 0.5 - centre) / stretch));
      sum += w.back();
    }
    taps[i].first = static_cast<std::size_t>(lo);
    // Normalised, so that the edges, where taps fall outside the image, keep the level.
    for (double v : w) taps[i].weights.push_back(static_cast<float>(sum != 0.0 ? v / sum : 0.0));
  }
  return taps;
}

// One pass along rows (stride 1) or columns (stride = width), `lines` of them.
void apply_taps(const std::vector<Taps>& taps, const float* in, std::size_t in_step, float* out,
                std::size_t out_step) {
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const float* src = in + taps[i].first * in_step;
    float acc = 0.0f;
    for (float w : taps[i].weights) {
      acc += w * *src;
      src += in_step;
    }
    out[i * out_step] = acc;
  }
}

}  // namespace

ImageSize fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t dot_width) {
  if (w <= dot_width || h == 0) return {w, h};
  const float target = static_cast<float>(h) * (static_cast<float>(dot_width) / static_cast<float>(w));
  const std::uint32_t t = round_at_least_one(target);
  const double ratio = std::min(static_cast<double>(dot_width) / w, static_cast<double>(t) / h);
  return {round_at_least_one(w * ratio), round_at_least_one(h * ratio)};
}

GreyImage resample_lanczos3(const GreyImage& source, ImageSize size) {
  const std::size_t sw = source.width, sh = source.height, dw = size.width, dh = size.height;
  // Width first: logos shrink mostly in width, so the intermediate stays small.
  std::vector<float> across(dw * sh);
  const auto row_taps = axis_taps(source.width, size.width);
  for (std::size_t y = 0; y < sh; ++y) {
    apply_taps(row_taps, source.pixels.data() + y * sw, 1, across.data() + y * dw, 1);
  }
  GreyImage out{size.width, size.height, std::vector<float>(dw * dh)};
  const auto column_taps = axis_taps(source.height, size.height);
  for (std::size_t x = 0; x < dw; ++x) {
    apply_taps(column_taps, across.data() + x, dw, out.pixels.data() + x, dw);
  }
  return out;
}

std::vector<std::uint8_t> to_grey8(const GreyImage& image) {
  std::vector<std::uint8_t> grey(image.pixels.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const float v = std::round(image.pixels[i] * 255.0f);
    grey[i] = v > 0.0f ? static_cast<std::uint8_t>(std::min(v, 255.0f)) : 0;
  }
  return grey;
}
