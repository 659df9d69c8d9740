// OpenEXR through tinyexr's header and image readers; our own conversion to grey, because
// the library's one-call loader leaks its buffers on broken files.
#include <cstring>
#include <memory>

#include <tinyexr.h>

#include "image/image_formats.h"

namespace {

struct HeaderOwner {
  EXRHeader header;
  HeaderOwner() { InitEXRHeader(&header); }
  ~HeaderOwner() { FreeEXRHeader(&header); }
};

// After a failed load tinyexr has already freed what it allocated, without clearing the
// pointers, so only a loaded image is freed here.
struct ImageOwner {
  EXRImage image;
  bool loaded = false;
  ImageOwner() { InitEXRImage(&image); }
  ~ImageOwner() {
    if (loaded) FreeEXRImage(&image);
  }
};

// Channel numbers of R, G and B, or of the single channel of a grey file; -1 when absent.
bool pick_channels(const EXRHeader& h, int rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = -1;
  if (h.num_channels == 1) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return true;
  }
  for (int c = 0; c < h.num_channels; ++c) {
    const char* name = h.channels[c].name;
    if (std::strcmp(name, "R") == 0) rgb[0] = c;
    if (std::strcmp(name, "G") == 0) rgb[1] = c;
    if (std::strcmp(name, "B") == 0) rgb[2] = c;
  }
  return rgb[0] >= 0 && rgb[1] >= 0 && rgb[2] >= 0;
}

float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Copies one block of samples (the whole image, or one tile whose buffer rows are
// `stride` samples long) into place.
void place(GreyImage& out, unsigned char** planes, const int rgb[3], int x0, int y0, int bw, int bh,
           int stride) {
  const auto* const* p = reinterpret_cast<const float* const*>(planes);
  for (int j = 0; j < bh; ++j) {
    for (int i = 0; i < bw; ++i) {
      const std::int64_t x = std::int64_t{x0} + i, y = std::int64_t{y0} + j;
      if (x < 0 || y < 0 || x >= out.width || y >= out.height) continue;  // edge tiles
      const std::size_t s = static_cast<std::size_t>(j) * stride + i;
      out.pixels[static_cast<std::size_t>(y) * out.width + static_cast<std::size_t>(x)] =
          luminance(unit(p[rgb[0]][s]), unit(p[rgb[1]][s]), unit(p[rgb[2]][s]));
    }
  }
}

}  // namespace

std::optional<GreyImage> decode_exr(ByteView b) {
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, b.data, b.size) != TINYEXR_SUCCESS) return std::nullopt;
  if (version.multipart || version.non_image) return std::nullopt;
  HeaderOwner h;
  const char* err = nullptr;
  if (ParseEXRHeaderFromMemory(&h.header, &version, b.data, b.size, &err) != TINYEXR_SUCCESS) {
    FreeEXRErrorMessage(err);
    return std::nullopt;
  }
  const auto& window = h.header.data_window;
  const std::int64_t w = std::int64_t{window.max_x} - window.min_x + 1;
  const std::int64_t ht = std::int64_t{window.max_y} - window.min_y + 1;
  int rgb[3];
  // tinyexr holds every channel as float while it decodes.
  if (w <= 0 || ht <= 0 || h.header.num_channels <= 0 || h.header.num_channels > 64 ||
      !pick_channels(h.header, rgb) ||
      !fits_decode_budget(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(ht),
                          static_cast<std::uint64_t>(h.header.num_channels) * 4 * 2)) {
    return std::nullopt;
  }
  for (int c = 0; c < h.header.num_channels; ++c) h.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
  ImageOwner img;
  if (LoadEXRImageFromMemory(&img.image, &h.header, b.data, b.size, &err) != TINYEXR_SUCCESS) {
    FreeEXRErrorMessage(err);
    return std::nullopt;
  }
  img.loaded = true;
  auto out = blank_grey(static_cast<std::uint64_t>(img.image.width), static_cast<std::uint64_t>(img.image.height));
  if (!out) return std::nullopt;
  if (h.header.tiled && img.image.tiles != nullptr) {
    const int tw = h.header.tile_size_x, th = h.header.tile_size_y;
    for (int t = 0; t < img.image.num_tiles; ++t) {
      const EXRTile& tile = img.image.tiles[t];
      place(*out, tile.images, rgb, tile.offset_x * tw, tile.offset_y * th, tile.width, tile.height, tw);
    }
  } else if (img.image.images != nullptr) {
    place(*out, img.image.images, rgb, 0, 0, img.image.width, img.image.height,
          img.image.width);
  } else {
    return std::nullopt;
  }
  return out;
}
