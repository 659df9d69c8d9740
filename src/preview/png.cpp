// A 1-bit PNG: our own chunks around zlib's deflate at level 1, which on receipt pictures
// (long white runs) gives a smaller file than stb_image_write's level 8 in a third of the time.
#include "preview/png.h"

#include <zlib.h>

#include <algorithm>

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

// Filter byte 0 before each row; 0 bits are black in a greyscale PNG, so the dots flip.
Bytes scanlines(const Paper& paper, std::uint32_t height) {
  const std::uint32_t row_bytes = paper.row_bytes();
  Bytes raw(std::size_t{height} * (row_bytes + 1), 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* line = raw.data() + std::size_t{y} * (row_bytes + 1) + 1;
    if (y >= paper.height()) {
      std::fill(line, line + row_bytes, std::uint8_t{0xFF});
      continue;
    }
    const std::uint8_t* dots = paper.row(y);
    for (std::uint32_t i = 0; i < row_bytes; ++i) line[i] = static_cast<std::uint8_t>(~dots[i]);
  }
  return raw;
}

}  // namespace

Bytes encode_png(const Paper& paper) {
  const std::uint32_t height = paper.height() == 0 ? 1 : paper.height();  // PNG needs a row
  Bytes raw = scanlines(paper, height);
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  Bytes out;
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) return out;
  raw = Bytes();  // the picture's rows are not needed beside the file
  out.reserve(static_cast<std::size_t>(packed_size) + 64);
  append(out, std::string_view("\x89PNG\r\n\x1A\n", 8));
  Bytes header;
  put_u32(header, paper.width());
  put_u32(header, height);
  header.insert(header.end(), {1, 0, 0, 0, 0});  // bit depth 1, greyscale, deflate, no filter choice, no interlace
  put_chunk(out, "IHDR", header.data(), header.size());
  put_chunk(out, "IDAT", packed.data(), static_cast<std::size_t>(packed_size));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}
