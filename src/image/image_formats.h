// The per-format decoders behind decode_image and the helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "image/image_decode.h"

struct ByteView {
  const std::uint8_t* data;
  std::size_t size;

  bool starts_with(std::string_view magic) const {
    return size >= magic.size() &&
           std::string_view(reinterpret_cast<const char*>(data), magic.size()) == magic;
  }
};

// Whether a decode of width x height, holding `bytes_per_pixel` of the decoder's own
// per pixel, stays within MAX_DECODE_BYTES together with the grey copy.
bool fits_decode_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// An image of the given size with every pixel black, ready to be filled; nothing when empty.
std::optional<GreyImage> blank_grey(std::uint64_t width, std::uint64_t height);

// Weights of the stored channel values, each already scaled to 0..1.
inline float luminance(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Fills `image` from interleaved samples: 1-2 channels are grey (+alpha), 3-4 colour (+alpha);
// alpha takes no part. `full` is the value of a full channel (255, 65535, 1.0).
template <class Sample>
void fill_grey(GreyImage& image, const Sample* samples, int channels, float full) {
  const std::size_t count = image.pixels.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Sample* p = samples + i * static_cast<std::size_t>(channels);
    auto unit = [full](Sample v) {
      float x = static_cast<float>(v) / full;
      // Also catches HDR's brighter-than-white and a float file's NaN.
      return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    };
    image.pixels[i] = channels < 3 ? unit(p[0]) : luminance(unit(p[0]), unit(p[1]), unit(p[2]));
  }
}

std::optional<GreyImage> decode_with_stb(ByteView bytes);  // PNG JPEG GIF BMP PNM HDR
std::optional<GreyImage> decode_webp(ByteView bytes);
std::optional<GreyImage> decode_tiff(ByteView bytes);
std::optional<GreyImage> decode_qoi(ByteView bytes);
std::optional<GreyImage> decode_exr(ByteView bytes);
std::optional<GreyImage> decode_ico(ByteView bytes);
std::optional<GreyImage> decode_farbfeld(ByteView bytes);
std::optional<GreyImage> decode_dds(ByteView bytes);
std::optional<GreyImage> decode_plain_pnm(ByteView bytes);  // P1-P4, which stb lacks
