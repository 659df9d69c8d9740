// The printer's character cells, rasterised once from Noto Sans Mono CJK SC (glyph_table.cpp).
#pragma once

#include <cstddef>

// The table's bytes, read in place. It starts with one three-byte little-endian offset per code:
// 97 single bytes (0x20..0x7F, then 0x80, the euro sign) and then the 23,940 GBK pointers
// ((lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41)). 0xFFFFFF: not a character;
// 0xFFFFFE: a character without a glyph. A glyph at its offset is: the first non-blank row,
// the count of rows, a 24-bit little-endian mask of rows equal to the row above, then each
// other row left-aligned in 2 bytes (12-dot cells) or 3 bytes (24-dot cells).
extern const unsigned char GLYPH_TABLE[];  // GLYPH_TABLE_BYTES, then a NUL of the literal
extern const std::size_t GLYPH_TABLE_BYTES;
