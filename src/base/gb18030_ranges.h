// The four-byte codes of GB18030 as the WHATWG Encoding Standard counts them: a pointer per
// code point that the two-byte index lacks, and the way from pointer to bytes and back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The pointer of a code point above U+007F in the four-byte range; nothing for a surrogate
// or a value past U+10FFFF. Only meaningful for a code point the two-byte index lacks.
std::optional<std::uint32_t> gb18030_ranges_pointer(char32_t cp);

// The code point of a four-byte pointer, or nothing for a pointer no code point has.
std::optional<char32_t> gb18030_ranges_code_point(std::uint32_t pointer);

// The four bytes of a pointer: 81..FE, 30..39, 81..FE, 30..39.
inline std::array<std::uint8_t, 4> gb18030_four_bytes(std::uint32_t pointer) {
  return {static_cast<std::uint8_t>(pointer / 12600 + 0x81), static_cast<std::uint8_t>(pointer / 1260 % 10 + 0x30),
          static_cast<std::uint8_t>(pointer / 10 % 126 + 0x81), static_cast<std::uint8_t>(pointer % 10 + 0x30)};
}

// The pointer of four bytes in those ranges (not checked here).
inline std::uint32_t gb18030_four_byte_pointer(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
  return ((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 1260 + (b3 - 0x81u) * 10 + (b4 - 0x30u);
}
