// libFuzzer target: arbitrary bytes through the logo decoder, the fitting and the raster packing.
#include <cstddef>
#include <cstdint>

#include "image/image_decode.h"
#include "image/image_scale.h"
#include "escpos/raster.h"

// tinyexr frees only part of what it allocated when it gives up on a broken file; that is
// the library's, so it is kept out of the leak reports, and every other leak still counts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtinyexr.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = decode_image(data, size);
  if (!image) return 0;
  if (image->pixels.size() != std::size_t{image->width} * image->height) __builtin_trap();
  const ImageSize fitted = fitted_size(image->width, image->height, 384);
  // Resampling a huge decoded picture is slow without finding more; the decoders are the target.
  if (std::uint64_t{image->width} * image->height <= 4u << 20 &&
      (fitted.width != image->width || fitted.height != image->height)) {
    image = resample_lanczos3(*image, fitted);
  }
  (void)raster_commands(to_grey8(*image), image->width, image->height);
  return 0;
}
