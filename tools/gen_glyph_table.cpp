// Generates src/preview/glyph_table.cpp: the printer's character cells, rasterised once.
//
// Build and run (needs libfreetype-dev and fonts-noto-cjk):
//   g++ -O2 -std=c++20 tools/gen_glyph_table.cpp $(pkg-config --cflags --libs freetype2) -o /tmp/gen_glyph_table
//   /tmp/gen_glyph_table [FONT.ttc] [INDEX] [OUTPUT]      (from the repository root)
// FONT defaults to Debian's NotoSansCJK-Regular.ttc (face 7, Noto Sans Mono CJK SC), INDEX to
// the WHATWG index gb18030 beside the repository, OUTPUT to src/preview/glyph_table.cpp.
//
// Each glyph is rendered at 24 px in 1 bit (FreeType's hinted mono rendering), its baseline
// 21 dots below the top of a 24-dot row, centred on its advance in the cell and clipped to
// it: 12 dots wide for ASCII 0x20..0x7E and for 0x80 (the euro sign of the WHATWG decoder),
// 24 dots for every two-byte GBK code the index decodes. The result is one blob (see
// glyph_table.h for its layout), written as the bytes of one string literal (octal escapes
// for what is not printable), so that a preview reads it in place with nothing to decode;
// both builds embed the same bytes and so draw the same dots.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int ROW = 24, BASELINE = 21;
constexpr int GBK_POINTERS = 126 * 190;
constexpr int SINGLE_CODES = 97;  // 0x20..0x7F, then 0x80
constexpr std::uint32_t NOT_A_CODE = 0xFFFFFF;  // the WHATWG decoder gives an error
constexpr std::uint32_t NO_GLYPH = 0xFFFFFE;    // a character, but the font has no glyph

std::map<int, char32_t> read_index(const std::string& path) {
  std::map<int, char32_t> index;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int pointer;
    std::string cp;
    fields >> pointer >> cp;
    if (pointer < GBK_POINTERS) index[pointer] = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
  }
  return index;
}

// The rows of one cell, each row's dots from the left as the most significant bits.
std::vector<std::uint32_t> render(FT_Face face, char32_t cp, int cell) {
  if (FT_Get_Char_Index(face, cp) == 0) return {};
  if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return {};
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& b = slot->bitmap;
  std::vector<std::uint32_t> rows(ROW, 0);
  int ox = (cell - static_cast<int>(slot->advance.x >> 6)) / 2 + slot->bitmap_left;
  int oy = BASELINE - slot->bitmap_top;
  for (unsigned r = 0; r < b.rows; ++r)
    for (unsigned k = 0; k < b.width; ++k) {
      int x = ox + static_cast<int>(k), y = oy + static_cast<int>(r);
      if (x < 0 || x >= cell || y < 0 || y >= ROW) continue;
      if ((b.buffer[r * b.pitch + k / 8] >> (7 - k % 8)) & 1) rows[y] |= 1u << (cell - 1 - x);
    }
  return rows;
}

// first row, row count, a 24-bit mask of rows that repeat the row above, then the other rows.
void encode(std::vector<std::uint8_t>& blob, const std::vector<std::uint32_t>& rows, int cell) {
  int first = 0, last = ROW - 1;
  while (first < ROW && rows[first] == 0) ++first;
  while (last >= first && rows[last] == 0) --last;
  int count = last - first + 1;
  blob.push_back(static_cast<std::uint8_t>(first == ROW ? 0 : first));
  blob.push_back(static_cast<std::uint8_t>(count));
  if (count == 0) return;
  std::uint32_t repeats = 0;
  for (int i = 1; i < count; ++i)
    if (rows[first + i] == rows[first + i - 1]) repeats |= 1u << i;
  for (int s = 0; s < 24; s += 8) blob.push_back(static_cast<std::uint8_t>(repeats >> s));
  int row_bytes = cell / 8 + (cell % 8 ? 1 : 0);
  for (int i = 0; i < count; ++i) {
    if (repeats >> i & 1) continue;
    std::uint32_t bits = rows[first + i] << (row_bytes * 8 - cell);  // left-aligned
    for (int k = row_bytes - 1; k >= 0; --k) blob.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
}

// One byte inside a C string literal: itself when printable, else a three-digit octal escape
// (which no following digit can extend).
std::string literal_byte(std::uint8_t b) {
  if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') return std::string(1, static_cast<char>(b));
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\%03o", b);
  return escape;
}

}  // namespace

int main(int argc, char** argv) {
  std::string font = argc > 1 ? argv[1] : "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  std::string index_path = argc > 2 ? argv[2] : "../shared/data/whatwg-index-gb18030.txt";
  std::string output = argc > 3 ? argv[3] : "src/preview/glyph_table.cpp";
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font.c_str(), 7, &face)) {
    std::cerr << "cannot open face 7 of " << font << "\n";
    return 1;
  }
  if (std::string(face->family_name) != "Noto Sans Mono CJK SC") {
    std::cerr << "face 7 is " << face->family_name << ", not Noto Sans Mono CJK SC\n";
    return 1;
  }
  FT_Set_Pixel_Sizes(face, 0, ROW);
  auto index = read_index(index_path);
  if (index.size() < 20000) {
    std::cerr << "index " << index_path << " has only " << index.size() << " entries\n";
    return 1;
  }
  const int total = SINGLE_CODES + GBK_POINTERS;
  std::vector<std::uint8_t> blob(3 * total);
  int glyphs = 0, missing = 0;
  auto put = [&](int slot, std::uint32_t at) {
    for (int s = 0; s < 3; ++s) blob[3 * slot + s] = static_cast<std::uint8_t>(at >> (8 * s));
  };
  auto add = [&](int slot, char32_t cp, int cell) {
    std::uint32_t at = NO_GLYPH;  // also for the private-use area, user-defined on printers
    auto rows = render(face, cp, cell);
    if (!rows.empty()) {
      at = static_cast<std::uint32_t>(blob.size());
      encode(blob, rows, cell);
      ++glyphs;
    } else {
      ++missing;
    }
    put(slot, at);
  };
  for (int c = 0x20; c <= 0x7F; ++c) {
    if (c == 0x7F) {
      put(c - 0x20, NOT_A_CODE);
      continue;
    }
    add(c - 0x20, static_cast<char32_t>(c), 12);
  }
  add(96, 0x20AC, 12);
  for (int p = 0; p < GBK_POINTERS; ++p) {
    auto it = index.find(p);
    if (it == index.end()) {
      put(SINGLE_CODES + p, NOT_A_CODE);
      continue;
    }
    add(SINGLE_CODES + p, it->second, 24);
  }
  if (blob.size() >= NO_GLYPH) {  // the offsets are three bytes
    std::cerr << "blob too large for 3-byte offsets\n";
    return 1;
  }
  FT_Int major, minor, patch;
  FT_Library_Version(lib, &major, &minor, &patch);
  std::ofstream out(output);
  out << "// Generated by tools/gen_glyph_table.cpp from " << face->family_name
      << " (SIL Open Font License 1.1, see licenses/OFL-NotoSansCJK.txt)\n// with FreeType " << major << "."
      << minor << "." << patch << "; do not edit.\n"
      << "// " << glyphs << " glyphs, " << missing << " codes without one; " << blob.size()
      << " bytes, as raw bytes below.\n"
      << "#include \"preview/glyph_table.h\"\n\n"
      << "extern const unsigned char GLYPH_TABLE[] =\n";
  for (std::size_t i = 0; i < blob.size(); i += 64) {
    out << "    \"";
    for (std::size_t k = i; k < std::min(blob.size(), i + 64); ++k) out << literal_byte(blob[k]);
    out << "\"\n";
  }
  out << "    ;\n";
  out << "extern const std::size_t GLYPH_TABLE_BYTES = " << blob.size() << ";\n";
  std::cerr << glyphs << " glyphs, " << missing << " missing, " << blob.size() << " bytes\n";
  return 0;
}
