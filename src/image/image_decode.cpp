// Recognises a logo's format from its leading bytes and hands it to that format's decoder.
#include "image/image_decode.h"

#include "image/decode_share.h"
#include "image/image_formats.h"

namespace {

bool is_png(ByteView b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }
bool is_jpeg(ByteView b) { return b.starts_with("\xFF\xD8\xFF"); }
bool is_gif(ByteView b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }
bool is_bmp(ByteView b) { return b.starts_with("BM"); }
bool is_hdr(ByteView b) { return b.starts_with("#?RADIANCE\n") || b.starts_with("#?RGBE\n"); }
bool is_webp(ByteView b) {
  return b.size >= 12 && b.starts_with("RIFF") &&
         ByteView{b.data + 8, b.size - 8}.starts_with("WEBP");
}
bool is_tiff(ByteView b) {
  return b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)) ||
         b.starts_with(std::string_view("II+\0", 4)) || b.starts_with(std::string_view("MM\0+", 4));
}
bool is_exr(ByteView b) { return b.starts_with("\x76\x2F\x31\x01"); }
bool is_ico(ByteView b) { return b.starts_with(std::string_view("\0\0\1\0", 4)); }

// P1 to P6; the binary grey and colour forms go to stb, the rest to our reader.
int pnm_kind(ByteView b) {
  if (b.size < 2 || b.data[0] != 'P' || b.data[1] < '1' || b.data[1] > '6') return 0;
  return b.data[1] - '0';
}

}  // namespace

bool fits_decode_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return false;
  // Both sides are at most 32 bits, so the pixel count cannot overflow 64 bits.
  const std::uint64_t pixels = width * height;
  const std::uint64_t per_pixel = bytes_per_pixel + sizeof(float);
  if (pixels > MAX_DECODE_BYTES / per_pixel) return false;
  // Within the limit for one decode; now the share of the memory all decodes have together.
  return DecodeShareScope::take_for_decode(pixels * per_pixel);
}

std::optional<GreyImage> blank_grey(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
  GreyImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.assign(static_cast<std::size_t>(width * height), 0.0f);
  return image;
}

std::optional<GreyImage> decode_image(const std::uint8_t* data, std::size_t size) {
  const ByteView b{data, size};
  if (data == nullptr || size == 0) return std::nullopt;
  if (is_png(b) || is_jpeg(b) || is_gif(b) || is_bmp(b) || is_hdr(b)) return decode_with_stb(b);
  if (int kind = pnm_kind(b)) return kind >= 5 ? decode_with_stb(b) : decode_plain_pnm(b);
  if (is_webp(b)) return decode_webp(b);
  if (is_tiff(b)) return decode_tiff(b);
  if (b.starts_with("qoif")) return decode_qoi(b);
  if (is_exr(b)) return decode_exr(b);
  if (is_ico(b)) return decode_ico(b);
  if (b.starts_with("farbfeld")) return decode_farbfeld(b);
  if (b.starts_with("DDS ")) return decode_dds(b);
  return std::nullopt;
}
