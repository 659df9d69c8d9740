// WebP and QOI through their reference libraries, size-checked first.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#define QOI_IMPLEMENTATION
#include <qoi.h>

#include "image/image_formats.h"

namespace {

struct CFree {
  void operator()(void* p) const { std::free(p); }
};

std::optional<GreyImage> grey_from_rgba8(const std::uint8_t* rgba, std::uint64_t w, std::uint64_t h) {
  auto image = blank_grey(w, h);
  if (image) fill_grey(*image, rgba, 4, 255.0f);
  return image;
}

// An animated file's first frame, composed on its canvas as a viewer would show it.
std::optional<GreyImage> decode_webp_animation(ByteView b) {
  WebPData data{b.data, b.size};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return std::nullopt;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || frame == nullptr) return std::nullopt;
  return grey_from_rgba8(frame, info.canvas_width, info.canvas_height);
}

}  // namespace

std::optional<GreyImage> decode_webp(ByteView b) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(b.data, b.size, &features) != VP8_STATUS_OK) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(features.width);
  const auto h = static_cast<std::uint64_t>(features.height);
  // The animation decoder keeps the current and the previous canvas.
  if (!fits_decode_budget(w, h, features.has_animation ? 8 : 4)) return std::nullopt;
  if (features.has_animation) return decode_webp_animation(b);
  int dw = 0, dh = 0;
  std::unique_ptr<std::uint8_t, void (*)(void*)> rgba(WebPDecodeRGBA(b.data, b.size, &dw, &dh),
                                                      WebPFree);
  if (!rgba || dw <= 0 || dh <= 0) return std::nullopt;
  return grey_from_rgba8(rgba.get(), static_cast<std::uint64_t>(dw), static_cast<std::uint64_t>(dh));
}

std::optional<GreyImage> decode_qoi(ByteView b) {
  constexpr std::size_t header_size = 14;
  if (b.size < header_size || b.size > INT_MAX) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return std::uint64_t{b.data[at]} << 24 | std::uint64_t{b.data[at + 1]} << 16 |
           std::uint64_t{b.data[at + 2]} << 8 | b.data[at + 3];
  };
  if (!fits_decode_budget(be32(4), be32(8), 4)) return std::nullopt;
  qoi_desc desc;
  std::unique_ptr<std::uint8_t, CFree> rgba(
      static_cast<std::uint8_t*>(qoi_decode(b.data, static_cast<int>(b.size), &desc, 4)));
  if (!rgba) return std::nullopt;
  return grey_from_rgba8(rgba.get(), desc.width, desc.height);
}
