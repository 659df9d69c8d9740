// Logo images decoded from their bytes, the format told only by the leading signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Luminance of the stored (not linearised) channel values, 0 black to 1 white, row-major.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> pixels;
};

// The most memory one decode may take: the decoder's own buffer plus our grey copy.
inline constexpr std::uint64_t MAX_DECODE_BYTES = std::uint64_t{512} << 20;

// Decodes PNG, JPEG, GIF (first frame), WebP (first frame), BMP, ICO, TIFF, PNM, QOI,
// farbfeld, DDS, Radiance HDR or OpenEXR; nothing for anything else, for broken data and
// for an image whose decode would need more than MAX_DECODE_BYTES.
std::optional<GreyImage> decode_image(const std::uint8_t* data, std::size_t size);
