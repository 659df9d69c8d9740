// Looking up a code's glyph and drawing it into the paper at any GS ! magnification.
#pragma once

#include <cstdint>

#include "preview/paper.h"

inline constexpr int CELL_HEIGHT = 24;

struct Glyph {
  enum Kind : std::uint8_t { drawn, no_glyph, not_a_character } kind = not_a_character;
  std::uint8_t cell_width = 12;  // dots at normal size: 12 single-byte, 24 double-byte
  const std::uint8_t* data = nullptr;
};

// A single byte: ASCII 0x20..0x7E, or 0x80 (the euro sign in Chinese mode).
Glyph single_byte_glyph(std::uint8_t byte);
// A GBK pair; `trail` must be a pointer's trail byte (0x40..0xFE without 0x7F).
Glyph gbk_glyph(std::uint8_t lead, std::uint8_t trail);

struct CellStyle {
  std::uint8_t width_scale = 1, height_scale = 1;  // 1..8
  bool bold = false;                              // struck twice, one dot apart
  std::uint8_t underline = 0;                     // rows of underline, 0..2
};

// Draws `glyph` with its cell's top left at (x, y); a glyph the table lacks is a hollow box.
void draw_glyph(Paper& paper, const Glyph& glyph, const CellStyle& style, std::int64_t x, std::int64_t y);

// Size of the embedded table in bytes.
std::size_t glyph_table_size();
