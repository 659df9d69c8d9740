// The GBK encoder of the WHATWG Encoding Standard (gb18030's encoder with "is GBK" true),
// writing unmappable characters as "&#N;"; the index table is generated (gbk_table.cpp).
#include "escpos/gbk.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"

// gbk_table.cpp: GBK_PAGES[GBK_PAGE_OF[cp >> 8]][cp & 0xFF] is lead << 8 | trail for the first
// index pointer of the BMP code point cp, or 0 when index gb18030 lacks it.
extern const std::uint8_t GBK_PAGE_OF[256];
extern const std::uint16_t GBK_PAGES[][256];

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
  if (cp == 0xE5E5) return 0;
  if (cp >= 0xE78D && cp <= 0xE864) {
    for (const PrivateUseRow& row : PRIVATE_USE) {
      if (row.code_point == cp) return row.bytes;
    }
  }
  if (cp > 0xFFFF) return 0;
  return GBK_PAGES[GBK_PAGE_OF[cp >> 8]][cp & 0xFF];
}

namespace {

// The two bytes for a non-ASCII code point, 0x80 alone as 0x0080, or 0 when unmappable.
std::uint16_t gbk_code(char32_t cp) { return cp == 0x20AC ? 0x0080 : gb18030_two_byte_code(cp); }

// The ASCII run at `from` up to `end`, copied sixteen bytes at a time to `to`, which is never
// ahead of it and has 16 bytes of room past the run; reads may go up to `readable`, past `end`.
// Returns the run's end.
const std::uint8_t* copy_ascii_run(const std::uint8_t* from, const std::uint8_t* end, const std::uint8_t* readable,
                                   std::uint8_t*& to) {
#if defined(__SSE2__)
  while (readable - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);  // bytes past the run are written over later
    auto stop = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (const auto left = static_cast<std::size_t>(end - from); left < 16) stop |= 1u << left;
    if (stop != 0) {
      const int run = std::countr_zero(stop);
      to += run;
      return from + run;
    }
    from += 16;
    to += 16;
  }
#endif
  while (from < end && *from < 0x80) *to++ = *from++;
  return from;
}

// The fast road: from `from`, ASCII and the characters with a two-byte code (with
// `euro_as_0x80`, U+20AC as the single byte 0x80) written at `to`, which has room for as many
// bytes as it reads and 16 more, and moves past what it writes. Bytes up to `readable_end`
// (at or past `end`) may be read. Returns where it stopped: `end`, or a character for the slow
// road.
[[gnu::always_inline]] inline const char* write_two_byte_run(const char* text_from, const char* text_end,
                                                             const char* readable_end, std::uint8_t*& to,
                                                             bool euro_as_0x80) {
  const auto* from = reinterpret_cast<const std::uint8_t*>(text_from);
  const auto* const end = reinterpret_cast<const std::uint8_t*>(text_end);
  const auto* const readable = reinterpret_cast<const std::uint8_t*>(readable_end);
  // Every character this road takes has no more bytes in the output than in UTF-8.
  while (from < end) {
    const std::uint8_t b0 = from[0];
    if (b0 < 0x80) {
      from = copy_ascii_run(from, end, readable, to);
      continue;
    }
    const std::ptrdiff_t left = end - from;
    // A well-formed three-byte sequence led by E1..EC or EF (not ED, whose second byte is
    // narrowed, nor EE, for the private-use rows and U+E5E5): the page of the index table.
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && b0 != 0xEE && left >= 3) {
      const unsigned c1 = from[1] ^ 0x80u, c2 = from[2] ^ 0x80u;  // below 0x40 for continuation bytes
      if ((c1 | c2) >= 0x40) break;
      const char32_t cp = (char32_t{b0} & 0x0F) << 12 | c1 << 6 | c2;
      const std::uint16_t code = GBK_PAGES[GBK_PAGE_OF[cp >> 8]][cp & 0xFF];
      if (code == 0) break;
      if (euro_as_0x80 && cp == 0x20AC) {
        *to++ = 0x80;
      } else {
        to[0] = static_cast<std::uint8_t>(code >> 8);
        to[1] = static_cast<std::uint8_t>(code & 0xFF);
        to += 2;
      }
      from += 3;
      continue;
    }
    // Two bytes in, two out.
    if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && (from[1] ^ 0x80u) < 0x40) {
      const char32_t cp = (char32_t{b0} & 0x1F) << 6 | (from[1] ^ 0x80u);
      const std::uint16_t code = GBK_PAGES[GBK_PAGE_OF[cp >> 8]][cp & 0xFF];
      if (code == 0) break;
      to[0] = static_cast<std::uint8_t>(code >> 8);
      to[1] = static_cast<std::uint8_t>(code & 0xFF);
      to += 2;
      from += 2;
      continue;
    }
    break;
  }
  return reinterpret_cast<const char*>(from);
}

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

void write_encoded(ByteCursor& out, std::string_view utf8, const char* readable_end, bool euro_as_0x80,
                   SlowCharacter write_slow_character) {
  const char* const end = utf8.data() + utf8.size();
  const char* const readable = readable_end != nullptr ? readable_end : end;
  const char* from = utf8.data();
  while (from < end) {
    std::uint8_t* to = out.room(static_cast<std::size_t>(end - from) + 16);
    from = write_two_byte_run(from, end, readable, to, euro_as_0x80);
    if (from < end) {  // a character for the slow road
      std::size_t pos = static_cast<std::size_t>(from - utf8.data());
      out.move_to(to);
      to = write_slow_character(utf8, pos, out.room(16));
      from = utf8.data() + pos;
    }
    out.move_to(to);
  }
}

void write_gbk(ByteCursor& out, std::string_view utf8, const char* readable_end) {
  write_encoded(out, utf8, readable_end, true, write_gbk_character);
}

void append_gbk(Bytes& out, std::string_view utf8) {
  ByteCursor cursor(out);
  write_gbk(cursor, utf8, nullptr);
}
