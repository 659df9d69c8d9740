// Black-and-white raster printing: the threshold and the GS v 0 command.
#include "escpos/raster.h"

#include <algorithm>
#include <cstddef>

namespace {

void append_u16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void append_rows(Bytes& out, const std::uint8_t* grey, std::uint32_t width, std::uint32_t rows,
                 std::uint32_t row_bytes) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::size_t start = out.size();
    out.resize(start + row_bytes, 0);  // the unused low bits of a row's last byte stay 0
    const std::uint8_t* line = grey + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (line[x] <= DOT_GREY_LIMIT) out[start + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
}

}  // namespace

Bytes raster_commands(const std::vector<std::uint8_t>& grey, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t row_bytes = (width + 7) / 8;
  if (width == 0 || height == 0 || row_bytes > 0xFFFF || grey.size() != std::size_t{width} * height) {
    return {};
  }
  Bytes out;
  out.reserve(std::size_t{row_bytes} * height + 8 * (height / MAX_RASTER_ROWS + 1));
  // A taller logo would wrap the height field, and the printer would take the rest of the
  // raster for commands; stacked commands print the same picture.
  for (std::uint32_t top = 0; top < height; top += MAX_RASTER_ROWS) {
    const std::uint32_t rows = std::min(MAX_RASTER_ROWS, height - top);
    append(out, std::string_view("\x1D\x76\x30\x00", 4));
    append_u16(out, row_bytes);
    append_u16(out, rows);
    append_rows(out, grey.data() + std::size_t{top} * width, width, rows, row_bytes);
  }
  return out;
}
