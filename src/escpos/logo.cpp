// The receipt's logo: the image decoded, fitted to the paper, thresholded and sent as GS v 0.
#include "escpos/logo.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/log.h"
#include "image/image_decode.h"
#include "image/image_scale.h"
#include "escpos/raster.h"

namespace {

std::uint32_t logo_dot_width(std::uint32_t paper_width) { return paper_width <= 32 ? 384 : 576; }

bool is_blank(std::string_view s) { return std::ranges::all_of(s, is_ascii_space); }

constexpr std::size_t SHOWN_SOURCE_CHARACTERS = 100;

}  // namespace

std::string logo_failure_text(std::string_view logo_src, std::string_view reason) {
  std::string shown;
  if (ascii_lower(logo_src.substr(0, 5)) == "data:") {
    shown = "data:…";
  } else {
    // Cut at a character's start, so that the record stays UTF-8.
    std::size_t characters = 0, end = 0;
    while (end < logo_src.size() && characters < SHOWN_SOURCE_CHARACTERS) {
      ++end;
      while (end < logo_src.size() && (static_cast<unsigned char>(logo_src[end]) & 0xC0) == 0x80) ++end;
      ++characters;
    }
    shown = std::string(logo_src.substr(0, end)) + (end < logo_src.size() ? "…" : "");
  }
  return "Logo 无法加载: " + shown + ": " + std::string(reason);
}

std::optional<Bytes> build_logo_block(std::string_view logo_src, std::uint32_t paper_width,
                                      const LogoLoader& loader) {
  if (is_blank(logo_src)) return std::nullopt;
  const auto bytes = loader.load(logo_src);
  if (!bytes) return std::nullopt;
  auto image = decode_image(bytes->data(), bytes->size());
  if (!image) {
    log_warn(log_target::escpos, logo_failure_text(logo_src, "not an image that can be decoded"));
    return std::nullopt;
  }
  const ImageSize size = fitted_size(image->width, image->height, logo_dot_width(paper_width));
  if (size.width != image->width || size.height != image->height) {
    image = resample_lanczos3(*image, size);
  }
  const Bytes raster = raster_commands(to_grey8(*image), image->width, image->height);
  if (raster.empty()) {
    log_warn(log_target::escpos, logo_failure_text(logo_src, "the image has no printable dots"));
    return std::nullopt;
  }
  Bytes block{0x1B, 0x61, 0x01};
  append(block, raster);
  append(block, Bytes{0x0A, 0x1B, 0x61, 0x00});
  return block;
}
