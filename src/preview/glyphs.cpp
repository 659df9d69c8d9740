// Glyph lookup in the embedded table, read in place, and cell drawing.
#include "preview/glyphs.h"

#include <algorithm>
#include <bit>

#include "preview/glyph_table.h"

namespace {

constexpr int SINGLE_CODES = 97;
constexpr std::uint32_t NOT_A_CODE = 0xFFFFFF, NO_GLYPH = 0xFFFFFE;

Glyph glyph_at(int slot, std::uint8_t cell_width) {
  const std::uint8_t* t = GLYPH_TABLE;
  const std::uint32_t at = t[3 * slot] | t[3 * slot + 1] << 8 | t[3 * slot + 2] << 16;
  if (at == NOT_A_CODE) return {Glyph::not_a_character, cell_width, nullptr};
  if (at == NO_GLYPH) return {Glyph::no_glyph, cell_width, nullptr};
  return {Glyph::drawn, cell_width, t + at};
}

void draw_box(Paper& paper, int cell_width, const CellStyle& s, std::int64_t x, std::int64_t y) {
  const std::int64_t w = cell_width * s.width_scale, h = CELL_HEIGHT * s.height_scale;
  const std::int64_t l = x + 2 * s.width_scale, r = x + w - 3 * s.width_scale;
  const std::int64_t t = y + 3 * s.height_scale, b = y + h - 4 * s.height_scale;
  paper.fill(l, t, r - l + 1, s.height_scale);
  paper.fill(l, b, r - l + 1, s.height_scale);
  paper.fill(l, t, s.width_scale, b - t + 1);
  paper.fill(r, t, s.width_scale, b - t + 1);
}

// A glyph at normal size wholly on the paper: each row's bits go into the bytes they cover
// with no bounds to check, instead of dot by dot.
template <int CELL_WIDTH>
void draw_plain(Paper& paper, const std::uint8_t* p, std::int64_t x, std::int64_t top) {
  constexpr int ROW_BYTES = (CELL_WIDTH + 7) / 8;
  const int first = p[0], count = p[1];
  const std::uint32_t repeats = p[2] | p[3] << 8 | p[4] << 16;
  const int shift = static_cast<int>(x & 7);
  const int touched = (shift + CELL_WIDTH + 7) / 8;  // 2..4 bytes of the paper's row
  p += 5;
  std::uint8_t* row = paper.row(static_cast<std::uint32_t>(top + first)) + (x >> 3);
  std::uint32_t window = 0;
  for (int i = 0; i < count; ++i, row += paper.row_bytes()) {
    if (!(repeats >> i & 1)) {
      std::uint32_t bits = p[0] << 8 | p[1];
      if constexpr (ROW_BYTES == 3) bits = bits << 8 | p[2];
      p += ROW_BYTES;
      window = bits >> (ROW_BYTES * 8 - CELL_WIDTH) << (32 - CELL_WIDTH - shift);
    }
    row[0] |= static_cast<std::uint8_t>(window >> 24);
    row[1] |= static_cast<std::uint8_t>(window >> 16);
    if (touched > 2) row[2] |= static_cast<std::uint8_t>(window >> 8);
    if (touched > 3) row[3] |= static_cast<std::uint8_t>(window);
  }
}

}  // namespace

Glyph single_byte_glyph(std::uint8_t byte) {
  if (byte >= 0x20 && byte <= 0x80) return glyph_at(byte - 0x20, 12);
  return {Glyph::not_a_character, 12, nullptr};
}

Glyph gbk_glyph(std::uint8_t lead, std::uint8_t trail) {
  const int pointer = (lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41);
  return glyph_at(SINGLE_CODES + pointer, 24);
}

void draw_glyph(Paper& paper, const Glyph& glyph, const CellStyle& s, std::int64_t x, std::int64_t y) {
  const std::int64_t cell_w = glyph.cell_width * s.width_scale;
  if (s.underline > 0) paper.fill(x, y + (CELL_HEIGHT - s.underline) * s.height_scale, cell_w, s.underline * s.height_scale);
  if (glyph.kind != Glyph::drawn) return draw_box(paper, glyph.cell_width, s, x, y);
  const std::uint8_t* p = glyph.data;
  const int first = p[0], count = p[1];
  if (count == 0) return;
  if (s.width_scale == 1 && s.height_scale == 1 && !s.bold && x >= 0 && x + glyph.cell_width <= paper.width() &&
      y >= 0 && y + first + count <= paper.height())
    return glyph.cell_width == 24 ? draw_plain<24>(paper, p, x, y) : draw_plain<12>(paper, p, x, y);
  const std::uint32_t repeats = p[2] | p[3] << 8 | p[4] << 16;
  const int row_bytes = glyph.cell_width == 24 ? 3 : 2;
  const int span = s.bold ? 2 : 1;  // the second strike one dot to the right
  p += 5;
  std::uint32_t bits = 0;
  for (int i = 0; i < count; ++i) {
    if (!(repeats >> i & 1)) {
      bits = 0;
      for (int k = 0; k < row_bytes; ++k) bits = bits << 8 | *p++;
      bits >>= row_bytes * 8 - glyph.cell_width;
    }
    const std::int64_t row_y = y + std::int64_t{first + i} * s.height_scale;
    if (s.width_scale == 1 && s.height_scale == 1 && !s.bold) {  // one dot per bit: the row as it is
      paper.or_bits(x, row_y, bits, glyph.cell_width);
      continue;
    }
    // Each run of dots in one fill: a dot covers its scaled width plus the bold strike, and
    // the dots of a run touch or overlap, so the run's cover is one span.
    // The row left-aligned in 32 bits: leading zeros count the blank dots, leading ones a run.
    std::uint32_t rest = bits << (32 - glyph.cell_width);
    for (int c = 0; rest != 0;) {
      const int blank = std::countl_zero(rest);
      c += blank;
      rest <<= blank;
      const int run = std::countl_one(rest);
      const int last = c + run - 1;
      rest = run == 32 ? 0 : rest << run;
      const std::int64_t dot_x = x + std::int64_t{c} * s.width_scale;
      const std::int64_t last_x = x + std::int64_t{last} * s.width_scale;
      const std::int64_t w = std::min<std::int64_t>(s.width_scale + span - 1, x + cell_w - last_x);
      paper.fill(dot_x, row_y, last_x - dot_x + w, s.height_scale);
      c = last + 1;
    }
  }
}

std::size_t glyph_table_size() { return GLYPH_TABLE_BYTES; }
