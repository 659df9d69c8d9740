// The GBK encoder of the WHATWG Encoding Standard (gb18030's encoder with "is GBK" true),
// writing unmappable characters as "&#N;"; the index table is generated (gbk_table.cpp).
#include "escpos/gbk.h"

#include <cstdint>

#include "base/utf8.h"
#include "escpos/text_road.h"

namespace {

// The standard's table of private-use code points that its encoder still maps
// (kept for compatibility with GB18030-2005), checked before the index.
struct PrivateUseRow {
  char32_t code_point;
  std::uint16_t bytes;
};
constexpr PrivateUseRow PRIVATE_USE[] = {
    {0xE78D, 0xA6D9}, {0xE78E, 0xA6DA}, {0xE78F, 0xA6DB}, {0xE790, 0xA6DC}, {0xE791, 0xA6DD},
    {0xE792, 0xA6DE}, {0xE793, 0xA6DF}, {0xE794, 0xA6EC}, {0xE795, 0xA6ED}, {0xE796, 0xA6F3},
    {0xE81E, 0xFE59}, {0xE826, 0xFE61}, {0xE82B, 0xFE66}, {0xE82C, 0xFE67}, {0xE832, 0xFE6D},
    {0xE843, 0xFE7E}, {0xE854, 0xFE90}, {0xE864, 0xFEA0},
};

}  // namespace

std::uint16_t gb18030_two_byte_code(char32_t cp) {
  if (cp == 0x20AC) return text_road::EURO_CODE;
  if (cp == 0xE5E5) return 0;
  if (cp >= 0xE78D && cp <= 0xE864) {
    for (const PrivateUseRow& row : PRIVATE_USE) {
      if (row.code_point == cp) return row.bytes;
    }
  }
  if (cp > 0xFFFF) return 0;
  return text_road::index_two_byte_code(cp);
}

namespace {

// The two bytes for a non-ASCII code point, 0x80 alone as 0x0080, or 0 when unmappable.
std::uint16_t gbk_code(char32_t cp) { return cp == 0x20AC ? 0x0080 : gb18030_two_byte_code(cp); }

}  // namespace

std::uint8_t* write_character_reference(std::uint8_t* to, char32_t cp) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + cp % 10);
    cp /= 10;
  } while (cp != 0);
  *to++ = '&';
  *to++ = '#';
  while (n > 0) *to++ = static_cast<std::uint8_t>(digits[--n]);
  *to++ = ';';
  return to;
}

void append_character_reference(Bytes& out, char32_t cp) {
  std::uint8_t text[16];
  out.insert(out.end(), text, write_character_reference(text, cp));
}

std::uint8_t* write_gbk_character(std::string_view utf8, std::size_t& pos, std::uint8_t* to) {
  const char32_t cp = decode_utf8(utf8, pos);
  const std::uint16_t code = gbk_code(cp);
  if (code == 0) return write_character_reference(to, cp);
  if (code < 0x100) {
    *to++ = static_cast<std::uint8_t>(code);
  } else {
    *to++ = static_cast<std::uint8_t>(code >> 8);
    *to++ = static_cast<std::uint8_t>(code & 0xFF);
  }
  return to;
}

void write_gbk(ByteCursor& out, std::string_view utf8, const char* readable_end) {
  text_road::write_encoded<write_gbk_character>(out, utf8, readable_end);
}

void append_gbk(Bytes& out, std::string_view utf8) {
  ByteCursor cursor(out);
  write_gbk(cursor, utf8, nullptr);
}
