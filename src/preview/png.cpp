// A 1-bit PNG: our own chunks around our own deflate of the rows (preview/deflate.h), which
// on receipt pictures is smaller than zlib's level 1 in less than half its time.
#include "preview/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "preview/deflate.h"

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The chunk's length and type, its data already appended by `write`, then its checksum.
template <class Write>
void put_chunk(Bytes& out, const char type[4], Write write) {
  const std::size_t at = out.size();
  put_u32(out, 0);
  out.insert(out.end(), type, type + 4);
  write();
  const std::size_t size = out.size() - at - 8;
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at + 4, static_cast<uInt>(size + 4))));
}

// Filter byte 0 before each row; 0 bits are black in a greyscale PNG, so the dots flip.
void put_line(std::uint8_t* line, const std::uint8_t* dots, std::uint32_t row_bytes) {
  line[0] = 0;
  std::uint32_t i = 0;
  for (; i + 8 <= row_bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, dots + i, 8);
    word = ~word;
    std::memcpy(line + 1 + i, &word, 8);
  }
  for (; i < row_bytes; ++i) line[1 + i] = static_cast<std::uint8_t>(~dots[i]);
}

}  // namespace

Bytes encode_png(const Paper& paper) {
  const std::uint32_t height = paper.height() == 0 ? 1 : paper.height();  // PNG needs a row
  const std::uint32_t row_bytes = paper.row_bytes();
  Bytes out;
  out.reserve(std::size_t{height} * row_bytes / 4 + 1024);  // receipts pack to a fifth or less
  append(out, std::string_view("\x89PNG\r\n\x1A\n", 8));
  put_chunk(out, "IHDR", [&] {
    put_u32(out, paper.width());
    put_u32(out, height);
    out.insert(out.end(), {1, 0, 0, 0, 0});  // bit depth 1, greyscale, deflate, no filter choice, no interlace
  });
  put_chunk(out, "IDAT", [&] {
    ScanlineDeflater deflater(out, std::size_t{row_bytes} + 1);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* line = deflater.next_line();
      if (y < paper.height()) {
        put_line(line, paper.row(y), row_bytes);
      } else {
        line[0] = 0;
        std::fill(line + 1, line + 1 + row_bytes, std::uint8_t{0xFF});
      }
    }
    deflater.finish();
  });
  put_chunk(out, "IEND", [] {});
  return out;
}
