// Reading the agent's .ico into ARGB32 pixmaps and shrinking them for small panels.
#include "tray/linux/icon_pixmap.h"

#include "image/ico_directory.h"
#include "image/little_endian.h"

namespace {

// The widest picture; the first of those as wide.
std::optional<IcoEntry> largest_entry(std::string_view bytes) {
  auto directory = read_ico_directory({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!directory) return std::nullopt;
  std::optional<IcoEntry> best;
  for (const IcoEntry& entry : *directory)
    if (!best || entry.width > best->width) best = entry;
  return best;
}

}  // namespace

std::optional<Pixmap> decode_ico(std::string_view bytes) {
  auto entry = largest_entry(bytes);
  if (!entry) return std::nullopt;
  auto image = bytes.substr(entry->offset, entry->size);
  const auto* header = reinterpret_cast<const std::uint8_t*>(image.data());
  constexpr std::size_t HEADER = 40;
  if (image.size() < HEADER || read_le32(header) != HEADER) return std::nullopt;  // a PNG entry, say
  auto width = static_cast<std::int32_t>(read_le32(header + 4));
  auto height = static_cast<std::int32_t>(read_le32(header + 8)) / 2;  // colour rows, then the mask
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024) return std::nullopt;
  if (read_le16(header + 14) != 32 || read_le32(header + 16) != 0) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (image.size() < HEADER + row * height) return std::nullopt;
  Pixmap out{width, height, std::vector<std::uint8_t>(row * height)};
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom to top, each pixel as B, G, R, A.
    const char* src = image.data() + HEADER + row * (height - 1 - y);
    std::uint8_t* dst = out.argb.data() + row * y;
    for (int x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = static_cast<std::uint8_t>(src[3]);
      dst[1] = static_cast<std::uint8_t>(src[2]);
      dst[2] = static_cast<std::uint8_t>(src[1]);
      dst[3] = static_cast<std::uint8_t>(src[0]);
    }
  }
  return out;
}

Pixmap shrink(const Pixmap& source, int factor) {
  if (factor <= 1) return source;
  Pixmap out{source.width / factor, source.height / factor, {}};
  out.argb.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      std::uint64_t a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < factor; ++sy)
        for (int sx = 0; sx < factor; ++sx) {
          const std::uint8_t* p =
              &source.argb[(static_cast<std::size_t>(y * factor + sy) * source.width + x * factor + sx) * 4];
          a += p[0];
          r += std::uint64_t{p[1]} * p[0];
          g += std::uint64_t{p[2]} * p[0];
          b += std::uint64_t{p[3]} * p[0];
        }
      std::uint8_t* q = &out.argb[(static_cast<std::size_t>(y) * out.width + x) * 4];
      q[0] = static_cast<std::uint8_t>(a / (factor * factor));
      q[1] = static_cast<std::uint8_t>(a ? r / a : 0);
      q[2] = static_cast<std::uint8_t>(a ? g / a : 0);
      q[3] = static_cast<std::uint8_t>(a ? b / a : 0);
    }
  return out;
}
