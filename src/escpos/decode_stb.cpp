// PNG, JPEG, GIF, BMP, binary PNM and Radiance HDR through stb_image, size-checked first.
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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

// Radiance HDR as stb_image reads it: header lines up to an empty one, then "-Y h +X w".
struct HdrLayout {
  long height = 0, width = 0;
  std::size_t pixels_at = 0;  // first byte after the resolution line
};

std::optional<HdrLayout> hdr_layout(ByteView b) {
  const char* text = reinterpret_cast<const char*>(b.data);
  std::size_t pos = 0;
  auto next_line = [&]() -> std::optional<std::string> {
    std::size_t end = pos;
    while (end < b.size && text[end] != '\n') ++end;
    if (end >= b.size) return std::nullopt;
    std::string line(text + pos, end - pos);
    pos = end + 1;
    return line;
  };
  for (;;) {
    auto line = next_line();
    if (!line) return std::nullopt;
    if (line->empty()) break;
  }
  auto resolution = next_line();
  if (!resolution || !resolution->starts_with("-Y ")) return std::nullopt;
  char* rest = nullptr;
  HdrLayout layout;
  layout.height = std::strtol(resolution->c_str() + 3, &rest, 10);
  while (*rest == ' ') ++rest;
  if (std::string_view(rest).substr(0, 3) != "+X ") return std::nullopt;
  layout.width = std::strtol(rest + 3, nullptr, 10);
  layout.pixels_at = pos;
  return layout;
}

// One colour plane of a run-length scanline; false where stb_image would loop for ever: a
// zero-length literal run, or the data ending inside the plane (stb then reads zeros).
bool hdr_plane_terminates(ByteView b, std::size_t& pos, long width) {
  for (long filled = 0; filled < width;) {
    if (pos >= b.size) return false;
    unsigned count = b.data[pos++];
    if (count > 128) {
      count -= 128;
      pos += 1;
    } else {
      if (count == 0) return false;
      pos += count;
    }
    if (static_cast<long>(count) > width - filled) return true;  // stb refuses this itself
    filled += count;
  }
  return true;
}

// stb_image as Debian ships it has no guard against a zero count in the run-length
// scanlines of an HDR file, and spins there; such files are refused before it sees them.
bool hdr_decode_terminates(ByteView b) {
  auto layout = hdr_layout(b);
  if (!layout || layout->width < 8 || layout->width >= 32768) return true;  // flat data: bounded
  std::size_t pos = layout->pixels_at;
  for (long row = 0; row < layout->height; ++row) {
    if (pos + 4 > b.size) return false;
    const std::uint8_t* p = b.data + pos;
    if (p[0] != 2 || p[1] != 2 || (p[2] & 0x80)) return true;  // stb switches to flat data
    if (((p[2] << 8) | p[3]) != layout->width) return true;     // stb refuses the file
    pos += 4;
    for (int plane = 0; plane < 4; ++plane)
      if (!hdr_plane_terminates(b, pos, layout->width)) return false;
  }
  return true;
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
  if (hdr && !hdr_decode_terminates(b)) return std::nullopt;
  if (hdr) return finish(stbi_loadf_from_memory(data, len, &w, &h, &channels, 0), w, h, channels, 1.0f);
  if (wide) {
    return finish(stbi_load_16_from_memory(data, len, &w, &h, &channels, 0), w, h, channels, 65535.0f);
  }
  return finish(stbi_load_from_memory(data, len, &w, &h, &channels, 0), w, h, channels, 255.0f);
}
