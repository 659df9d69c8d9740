// Our own DDS reader: the top mip level of uncompressed RGB or luminance data, and BC1 to BC3.
#include <cstring>

#include "image/image_formats.h"
#include "image/little_endian.h"

namespace {

constexpr std::size_t HEADER_END = 4 + 124;
constexpr std::size_t DX10_END = HEADER_END + 20;
constexpr std::uint32_t DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;

enum class Layout { Masked, Bc1, Bc2, Bc3 };

struct DdsInfo {
  std::uint32_t width, height;
  Layout layout;
  std::size_t data_offset;
  std::uint32_t bit_count = 0;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue; luminance uses the first for all
  bool luminance = false;
};

std::uint32_t fourcc(const char* s) { return read_le32(reinterpret_cast<const std::uint8_t*>(s)); }

std::optional<Layout> block_layout(std::uint32_t code) {
  if (code == fourcc("DXT1")) return Layout::Bc1;
  if (code == fourcc("DXT2") || code == fourcc("DXT3")) return Layout::Bc2;
  if (code == fourcc("DXT4") || code == fourcc("DXT5")) return Layout::Bc3;
  return std::nullopt;
}

// DXGI format numbers of the DX10 header that we read.
std::optional<DdsInfo> dx10_info(ByteView b, DdsInfo info) {
  if (b.size < DX10_END) return std::nullopt;
  const std::uint32_t dxgi = read_le32(b.data + HEADER_END);
  info.data_offset = DX10_END;
  info.bit_count = 32;
  if (dxgi == 71 || dxgi == 72) info.layout = Layout::Bc1;
  else if (dxgi == 74 || dxgi == 75) info.layout = Layout::Bc2;
  else if (dxgi == 77 || dxgi == 78) info.layout = Layout::Bc3;
  else if (dxgi == 28 || dxgi == 29) info.masks[0] = 0xFF, info.masks[1] = 0xFF00, info.masks[2] = 0xFF0000;
  else if (dxgi == 87 || dxgi == 88 || dxgi == 91)
    info.masks[0] = 0xFF0000, info.masks[1] = 0xFF00, info.masks[2] = 0xFF;
  else return std::nullopt;
  return info;
}

std::optional<DdsInfo> read_header(ByteView b) {
  if (b.size < HEADER_END || read_le32(b.data + 4) != 124) return std::nullopt;
  DdsInfo info{read_le32(b.data + 16), read_le32(b.data + 12), Layout::Masked, HEADER_END};
  const std::uint8_t* pf = b.data + 76;
  const std::uint32_t flags = read_le32(pf + 4);
  if (flags & DDPF_FOURCC) {
    const std::uint32_t code = read_le32(pf + 8);
    if (code == fourcc("DX10")) return dx10_info(b, info);
    auto layout = block_layout(code);
    if (!layout) return std::nullopt;
    info.layout = *layout;
    return info;
  }
  if (!(flags & (DDPF_RGB | DDPF_LUMINANCE))) return std::nullopt;
  info.bit_count = read_le32(pf + 12);
  if (info.bit_count != 8 && info.bit_count != 16 && info.bit_count != 24 && info.bit_count != 32) {
    return std::nullopt;
  }
  info.luminance = !(flags & DDPF_RGB);
  for (int c = 0; c < 3; ++c) info.masks[c] = read_le32(pf + 16 + 4 * c);
  return info;
}

// Checked before allocating, so that a short file cannot claim a huge picture.
bool holds_top_level(ByteView b, const DdsInfo& info) {
  if (info.width == 0 || info.height == 0 || b.size < info.data_offset) return false;
  const std::uint64_t available = b.size - info.data_offset;
  if (info.layout == Layout::Masked) {
    return available / (std::uint64_t{info.bit_count} / 8 * info.width) >= info.height;
  }
  const std::uint64_t block_bytes = info.layout == Layout::Bc1 ? 8 : 16;
  const std::uint64_t bw = (std::uint64_t{info.width} + 3) / 4, bh = (std::uint64_t{info.height} + 3) / 4;
  return available / block_bytes / bw >= bh;
}

float masked_channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0.0f;
  const int shift = __builtin_ctz(mask);
  return static_cast<float>((value & mask) >> shift) / static_cast<float>(mask >> shift);
}

void fill_masked(ByteView b, const DdsInfo& info, GreyImage& image) {
  const std::size_t bytes = info.bit_count / 8;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint8_t* p = b.data + info.data_offset + i * bytes;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k) v |= std::uint32_t{p[k]} << (8 * k);
    const float r = masked_channel(v, info.masks[0]);
    image.pixels[i] = info.luminance ? r : luminance(r, masked_channel(v, info.masks[1]),
                                                     masked_channel(v, info.masks[2]));
  }
}

float rgb565_grey(std::uint32_t c) {
  return luminance(static_cast<float>(c >> 11) / 31.0f, static_cast<float>((c >> 5) & 63) / 63.0f,
                   static_cast<float>(c & 31) / 31.0f);
}

// One 4x4 colour block. BC1's three-colour mode fills index 3 with transparent black,
// which counts as black; BC2 and BC3 always use four colours.
void decode_colour_block(const std::uint8_t* block, bool may_use_three, float out[16]) {
  const std::uint32_t c0 = read_le16(block), c1 = read_le16(block + 2);
  const float g0 = rgb565_grey(c0), g1 = rgb565_grey(c1);
  float palette[4] = {g0, g1, 0, 0};
  // Luminance is linear in the channels, so blending greys equals blending the colours.
  if (c0 > c1 || !may_use_three) {
    palette[2] = (2 * g0 + g1) / 3, palette[3] = (g0 + 2 * g1) / 3;
  } else {
    palette[2] = (g0 + g1) / 2, palette[3] = 0.0f;
  }
  const std::uint32_t indices = read_le32(block + 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

void fill_blocks(ByteView b, const DdsInfo& info, GreyImage& image) {
  const std::size_t block_bytes = info.layout == Layout::Bc1 ? 8 : 16;
  const std::size_t bw = (std::size_t{info.width} + 3) / 4, bh = (std::size_t{info.height} + 3) / 4;
  float texels[16];
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* block = b.data + info.data_offset + (by * bw + bx) * block_bytes;
      // The colour half follows the alpha half in BC2 and BC3; alpha takes no part.
      decode_colour_block(block + block_bytes - 8, info.layout == Layout::Bc1, texels);
      for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x < info.width && y < info.height) image.pixels[y * info.width + x] = texels[i];
      }
    }
  }
}

}  // namespace

std::optional<GreyImage> decode_dds(ByteView b) {
  auto info = read_header(b);
  if (!info || !fits_decode_budget(info->width, info->height, 0) || !holds_top_level(b, *info)) {
    return std::nullopt;
  }
  auto image = blank_grey(info->width, info->height);
  if (!image) return std::nullopt;
  if (info->layout == Layout::Masked) {
    fill_masked(b, *info, *image);
  } else {
    fill_blocks(b, *info, *image);
  }
  return image;
}
