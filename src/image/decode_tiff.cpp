// TIFF through libtiff, read from memory through client procedures.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "image/image_formats.h"

namespace {

struct MemoryStream {
  ByteView bytes;
  toff_t pos = 0;
};

tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<MemoryStream*>(h);
  if (n <= 0 || s->pos >= s->bytes.size) return 0;
  const auto count = std::min<toff_t>(static_cast<toff_t>(n), s->bytes.size - s->pos);
  std::memcpy(buf, s->bytes.data + s->pos, count);
  s->pos += count;
  return static_cast<tsize_t>(count);
}
tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<MemoryStream*>(h);
  toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size : 0;
  // Seeking past the end is allowed; reads there give nothing.
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<MemoryStream*>(h)->bytes.size; }
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

// libtiff would otherwise print every complaint about a broken file on stderr.
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* open_memory_tiff(MemoryStream& stream) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                      TIFFOpenOptionsFree);
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MAX_DECODE_BYTES));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet_handler, nullptr);
  return TIFFClientOpenExt("logo", "rm", &stream, read_proc, write_proc, seek_proc, close_proc,
                           size_proc, map_proc, unmap_proc, options.get());
}

}  // namespace

std::optional<GreyImage> decode_tiff(ByteView b) {
  MemoryStream stream{b};
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(open_memory_tiff(stream), TIFFClose);
  if (!tif) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return std::nullopt;
  }
  // libtiff's RGBA reader also keeps a strip or tile of the file's own samples.
  if (!fits_decode_budget(w, h, 4 * 2)) return std::nullopt;
  std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[std::size_t{w} * h]);
  if (!raster) return std::nullopt;
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_TOPLEFT, 0)) {
    return std::nullopt;
  }
  auto image = blank_grey(w, h);
  if (!image) return std::nullopt;
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    const std::uint32_t px = raster[i];
    image->pixels[i] = luminance(static_cast<float>(TIFFGetR(px)) / 255.0f,
                                 static_cast<float>(TIFFGetG(px)) / 255.0f,
                                 static_cast<float>(TIFFGetB(px)) / 255.0f);
  }
  return image;
}
