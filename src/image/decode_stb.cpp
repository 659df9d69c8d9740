// PNG, JPEG, GIF, BMP, binary PNM and Radiance HDR through stb_image, size-checked first.
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <stb/stb_image.h>

#include "image/image_formats.h"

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

// Reads bytes the way stb_image's memory context does: zeros once the data has ended.
struct StbCursor {
  ByteView b;
  std::size_t pos = 0;
  bool at_eof() const { return pos >= b.size; }
  std::uint8_t get8() { return at_eof() ? 0 : b.data[pos++]; }
};

// stb's header token: up to a line feed, at most 1023 characters, read with its quirks
// (the byte read at the end of the data is dropped); compared later as a C string.
std::string stb_hdr_token(StbCursor& in) {
  std::string token;
  char c = static_cast<char>(in.get8());
  while (!in.at_eof() && c != '\n') {
    token += c;
    if (token.size() == 1023) {
      while (!in.at_eof() && in.get8() != '\n') {
      }
      break;
    }
    c = static_cast<char>(in.get8());
  }
  return token.substr(0, token.find('\0'));
}

// One colour plane of a run-length scanline, step for step as stb_image decodes it; false
// where stb would make no progress for ever (a zero-length literal run, which is also what
// it reads past the end of the data).
bool stb_hdr_plane_ends(StbCursor& in, long width) {
  for (long filled = 0; filled < width;) {
    unsigned count = in.get8();
    if (count > 128) {
      in.get8();
      count -= 128;
    } else if (count == 0) {
      return false;
    } else if (static_cast<long>(count) <= width - filled) {
      for (unsigned k = 0; k < count; ++k) in.get8();
    }
    if (static_cast<long>(count) > width - filled) return true;  // stb refuses the file here
    filled += count;
  }
  return true;
}

// stb_image as Debian ships it has no guard against a zero count in the run-length
// scanlines of an HDR file and spins there; such files are refused before it sees them.
// The walk follows stb's own reading of the header and the scanlines.
bool hdr_decode_terminates(ByteView b) {
  StbCursor in{b};
  stb_hdr_token(in);  // the signature, already checked by stb
  while (!stb_hdr_token(in).empty()) {
  }
  const std::string resolution = stb_hdr_token(in);
  if (!resolution.starts_with("-Y ")) return true;  // stb refuses the layout
  char* rest = nullptr;
  const long height = std::strtol(resolution.c_str() + 3, &rest, 10);
  while (*rest == ' ') ++rest;
  if (std::string_view(rest).substr(0, 3) != "+X ") return true;
  const long width = std::strtol(rest + 3, nullptr, 10);
  if (width < 8 || width >= 32768) return true;  // flat data: bounded loops
  for (long row = 0; row < height; ++row) {
    const unsigned c1 = in.get8(), c2 = in.get8(), high = in.get8();
    if (c1 != 2 || c2 != 2 || (high & 0x80)) return true;  // stb reads flat data from here
    if (static_cast<long>((high << 8) | in.get8()) != width) return true;  // stb refuses it
    for (int plane = 0; plane < 4; ++plane)
      if (!stb_hdr_plane_ends(in, width)) return false;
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
