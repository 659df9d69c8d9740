// A 1-bit PNG: our own chunks around stb_image_write's deflate, eight times less data to
// compress than the 8-bit grey image stb would write.
#include "preview/png.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  // stb_image_write's own CRC-32, compiled into this file with its deflate.
  put_u32(out, stbiw__crc32(out.data() + start, static_cast<int>(size + 4)));
}

// Filter byte 0 before each row; 0 bits are black in a greyscale PNG, so the dots flip.
Bytes scanlines(const Paper& paper, std::uint32_t height) {
  const std::uint32_t row_bytes = paper.row_bytes();
  Bytes raw(std::size_t{height} * (row_bytes + 1), 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* line = raw.data() + std::size_t{y} * (row_bytes + 1);
    for (std::uint32_t i = 0; i < row_bytes; ++i) line[1 + i] = y < paper.height() ? ~paper.row(y)[i] : 0xFF;
  }
  return raw;
}

}  // namespace

Bytes encode_png(const Paper& paper) {
  const std::uint32_t height = paper.height() == 0 ? 1 : paper.height();  // PNG needs a row
  Bytes raw = scanlines(paper, height);
  int packed_size = 0;
  unsigned char* packed = stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &packed_size, 8);
  Bytes out;
  if (packed == nullptr) return out;
  out.reserve(static_cast<std::size_t>(packed_size) + 64);
  append(out, std::string_view("\x89PNG\r\n\x1A\n", 8));
  Bytes header;
  put_u32(header, paper.width());
  put_u32(header, height);
  header.insert(header.end(), {1, 0, 0, 0, 0});  // bit depth 1, greyscale, deflate, no filter choice, no interlace
  put_chunk(out, "IHDR", header.data(), header.size());
  put_chunk(out, "IDAT", packed, static_cast<std::size_t>(packed_size));
  STBIW_FREE(packed);
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}
