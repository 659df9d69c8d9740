// Our own readers for ICO, farbfeld and the text and bitmap forms of PNM (P1 to P4).
#include <cctype>
#include <cstring>
#include <vector>

#include "base/decimal.h"
#include "image/ico_directory.h"
#include "image/image_formats.h"
#include "image/little_endian.h"

namespace {

// The largest picture of the icon, the deepest one among equals.
std::optional<IcoEntry> pick_ico_entry(ByteView b) {
  auto directory = read_ico_directory({b.data, b.size});
  if (!directory) return std::nullopt;
  std::optional<IcoEntry> best;
  for (const IcoEntry& entry : *directory) {
    if (entry.size == 0) continue;
    const std::uint64_t area = std::uint64_t{entry.width} * entry.height;
    const std::uint64_t best_area = best ? std::uint64_t{best->width} * best->height : 0;
    if (!best || area > best_area || (area == best_area && entry.bit_count > best->bit_count)) best = entry;
  }
  return best;
}

// An icon picture is a BMP without its file header whose height counts the AND mask too;
// rebuilt as a BMP file it goes to the BMP decoder, and the mask (transparency) drops out.
std::optional<GreyImage> decode_ico_dib(ByteView dib) {
  if (dib.size < 40) return std::nullopt;
  const std::uint32_t header_size = read_le32(dib.data);
  if (header_size < 40 || header_size > dib.size) return std::nullopt;
  const std::uint32_t bit_count = read_le16(dib.data + 14);
  const std::uint32_t compression = read_le32(dib.data + 16);
  std::uint64_t palette = read_le32(dib.data + 32);
  if (palette == 0 && bit_count <= 8) palette = std::uint64_t{1} << bit_count;
  const std::uint64_t masks = (compression == 3 && header_size == 40) ? 12 : 0;
  const std::uint64_t pixel_offset = 14 + header_size + masks + palette * 4;
  if (pixel_offset > 14 + std::uint64_t{dib.size}) return std::nullopt;

  std::vector<std::uint8_t> bmp(14 + dib.size);
  const std::uint64_t file_size = bmp.size();
  const std::uint8_t file_header[14] = {
      'B', 'M', std::uint8_t(file_size), std::uint8_t(file_size >> 8), std::uint8_t(file_size >> 16),
      std::uint8_t(file_size >> 24), 0, 0, 0, 0, std::uint8_t(pixel_offset),
      std::uint8_t(pixel_offset >> 8), std::uint8_t(pixel_offset >> 16), std::uint8_t(pixel_offset >> 24)};
  std::memcpy(bmp.data(), file_header, 14);
  std::memcpy(bmp.data() + 14, dib.data, dib.size);
  const auto height = static_cast<std::int32_t>(read_le32(dib.data + 8));
  const auto own_height = static_cast<std::uint32_t>(height / 2);
  for (int i = 0; i < 4; ++i) bmp[14 + 8 + i] = static_cast<std::uint8_t>(own_height >> (8 * i));
  return decode_with_stb(ByteView{bmp.data(), bmp.size()});
}

// Skips white space and '#' comments, then reads one decimal number.
std::optional<std::uint64_t> pnm_number(ByteView b, std::size_t& pos) {
  while (pos < b.size) {
    if (b.data[pos] == '#') {
      while (pos < b.size && b.data[pos] != '\n' && b.data[pos] != '\r') ++pos;
    } else if (std::isspace(b.data[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  const std::size_t start = pos;
  while (pos < b.size && std::isdigit(b.data[pos])) ++pos;
  return parse_decimal<std::uint32_t>(std::string_view(reinterpret_cast<const char*>(b.data) + start, pos - start));
}

// P1 and P4 bits: 1 is black. P2 and P3 samples: 0 is black, maxval white.
bool fill_plain_pnm(ByteView b, std::size_t pos, int kind, std::uint64_t maxval, GreyImage& image) {
  const std::size_t w = image.width;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (kind == 4) {
      const std::size_t row_bytes = (w + 7) / 8, y = i / w, x = i % w;
      const std::size_t at = pos + y * row_bytes + x / 8;
      if (at >= b.size) return false;
      image.pixels[i] = (b.data[at] >> (7 - x % 8)) & 1 ? 0.0f : 1.0f;
      continue;
    }
    float channel[3];
    const int samples = kind == 3 ? 3 : 1;
    for (int c = 0; c < samples; ++c) {
      while (kind == 1 && pos < b.size && std::isspace(b.data[pos])) ++pos;
      // P1 digits need no separator between them.
      auto v = kind == 1 && pos < b.size && (b.data[pos] == '0' || b.data[pos] == '1')
                   ? std::optional<std::uint64_t>(b.data[pos++] - '0')
                   : pnm_number(b, pos);
      if (!v || *v > maxval) return false;
      channel[c] = kind == 1 ? (*v ? 0.0f : 1.0f) : static_cast<float>(*v) / static_cast<float>(maxval);
    }
    image.pixels[i] = samples == 3 ? luminance(channel[0], channel[1], channel[2]) : channel[0];
  }
  return true;
}

}  // namespace

std::optional<GreyImage> decode_ico(ByteView b) {
  auto entry = pick_ico_entry(b);
  if (!entry) return std::nullopt;
  const ByteView picture{b.data + entry->offset, entry->size};
  if (picture.starts_with("\x89PNG\r\n\x1a\n")) return decode_with_stb(picture);
  return decode_ico_dib(picture);
}

std::optional<GreyImage> decode_farbfeld(ByteView b) {
  constexpr std::size_t header = 16;
  if (b.size < header) return std::nullopt;
  const std::uint64_t w = read_be32(b.data + 8), h = read_be32(b.data + 12);
  if (!fits_decode_budget(w, h, 0) || (b.size - header) / 8 / w < h) return std::nullopt;
  auto image = blank_grey(w, h);
  if (!image) return std::nullopt;
  for (std::size_t i = 0; i < image->pixels.size(); ++i) {
    const std::uint8_t* p = b.data + header + i * 8;
    auto unit = [p](int c) { return static_cast<float>(p[2 * c] << 8 | p[2 * c + 1]) / 65535.0f; };
    image->pixels[i] = luminance(unit(0), unit(1), unit(2));
  }
  return image;
}

std::optional<GreyImage> decode_plain_pnm(ByteView b) {
  const int kind = b.data[1] - '0';
  std::size_t pos = 2;
  auto w = pnm_number(b, pos), h = pnm_number(b, pos);
  std::optional<std::uint64_t> maxval = 1;
  if (kind == 2 || kind == 3) maxval = pnm_number(b, pos);
  if (!w || !h || !maxval || *maxval == 0 || *maxval > 65535) return std::nullopt;
  if (!fits_decode_budget(*w, *h, 0)) return std::nullopt;
  // Every pixel takes at least one byte of text (three for P3), so a short file cannot
  // make us allocate for a huge claimed size.
  const std::uint64_t least = kind == 4 ? (*w + 7) / 8 * *h : *w * *h * (kind == 3 ? 3 : 1);
  if (least > b.size - pos) return std::nullopt;
  if (kind == 4) {
    if (pos >= b.size || !std::isspace(b.data[pos])) return std::nullopt;
    ++pos;  // exactly one white-space byte before the bits
  }
  auto image = blank_grey(*w, *h);
  if (!image || !fill_plain_pnm(b, pos, kind, *maxval, *image)) return std::nullopt;
  return image;
}
