// PNG, JPEG, GIF, BMP, binary PNM and Radiance HDR through stb_image, size-checked first.
#include <climits>
#include <cstdlib>
#include <memory>

#include <stb/stb_image.h>

#include "escpos/image_formats.h"

namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// stb keeps the raw, de-filtered or per-frame buffers beside its output; GIF holds the
// most (output, background and history).
std::uint64_t stb_bytes_per_pixel(ByteView b, bool wide, bool hdr) {
  if (hdr) return 4 * sizeof(float) * 2;
  if (b.starts_with("GIF")) return 4 * 4 + 1;
  return 4 * (wide ? 2 : 1) * 2;
}

template <class Sample>
std::optional<GreyImage> finish(Sample* raw, int w, int h, int channels, float full) {
  std::unique_ptr<Sample, StbFree> owner(raw);
  if (raw == nullptr || w <= 0 || h <= 0) return std::nullopt;
  auto image = blank_grey(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
  if (!image) return std::nullopt;
  fill_grey(*image, raw, channels, full);
  return image;
}

}  // namespace

std::optional<GreyImage> decode_with_stb(ByteView b) {
  if (b.size > INT_MAX) return std::nullopt;
  const auto* data = b.data;
  const int len = static_cast<int>(b.size);
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &channels)) return std::nullopt;
  const bool hdr = stbi_is_hdr_from_memory(data, len) != 0;
  const bool wide = !hdr && stbi_is_16_bit_from_memory(data, len) != 0;
  if (w <= 0 || h <= 0 ||
      !fits_decode_budget(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                          stb_bytes_per_pixel(b, wide, hdr))) {
    return std::nullopt;
  }
  // The dimensions are read again by the decode; the budget check was made on the same bytes.
  if (hdr) return finish(stbi_loadf_from_memory(data, len, &w, &h, &channels, 0), w, h, channels, 1.0f);
  if (wide) {
    return finish(stbi_load_16_from_memory(data, len, &w, &h, &channels, 0), w, h, channels, 65535.0f);
  }
  return finish(stbi_load_from_memory(data, len, &w, &h, &channels, 0), w, h, channels, 255.0f);
}
