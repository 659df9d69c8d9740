// The receipt's logo: the image decoded, fitted to the paper, thresholded and sent as GS v 0.
#include "escpos/logo.h"

#include <algorithm>

#include "base/ascii.h"
#include "image/image_decode.h"
#include "image/image_scale.h"
#include "escpos/raster.h"

namespace {

std::uint32_t logo_dot_width(std::uint32_t paper_width) { return paper_width <= 32 ? 384 : 576; }

bool is_blank(std::string_view s) { return std::ranges::all_of(s, is_ascii_space); }

}  // namespace

std::optional<Bytes> build_logo_block(std::string_view logo_src, std::uint32_t paper_width,
                                      const LogoLoader& loader) {
  if (is_blank(logo_src)) return std::nullopt;
  const auto bytes = loader.load(logo_src);
  if (!bytes) return std::nullopt;
  auto image = decode_image(bytes->data(), bytes->size());
  if (!image) return std::nullopt;
  const ImageSize size = fitted_size(image->width, image->height, logo_dot_width(paper_width));
  if (size.width != image->width || size.height != image->height) {
    image = resample_lanczos3(*image, size);
  }
  const Bytes raster = raster_commands(to_grey8(*image), image->width, image->height);
  if (raster.empty()) return std::nullopt;
  Bytes block{0x1B, 0x61, 0x01};
  append(block, raster);
  append(block, Bytes{0x0A, 0x1B, 0x61, 0x00});
  return block;
}
