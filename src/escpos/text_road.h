// The text encoders' fast road, inline so that a caller writing many short texts (the lines of
// a receipt) pays no call for each: ASCII and the characters with a two-byte code, any other
// character by the encoding's own slow function.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "escpos/byte_cursor.h"
#include "escpos/gbk.h"

// gbk_table.cpp: GBK_PAGES[GBK_PAGE_OF[cp >> 8]][cp & 0xFF] is lead << 8 | trail for the first
// index pointer of the BMP code point cp, or 0 when index gb18030 lacks it.
extern const std::uint8_t GBK_PAGE_OF[256];
extern const std::uint16_t GBK_PAGES[][256];

namespace text_road {

// The ASCII run at `from` up to `end`, copied sixteen bytes at a time to `to`, which is never
// ahead of it and has 16 bytes of room past the run; reads may go up to `readable`, past `end`.
// Returns the run's end.
[[gnu::always_inline]] inline const std::uint8_t* copy_ascii_run(const std::uint8_t* from, const std::uint8_t* end,
                                                                 const std::uint8_t* readable, std::uint8_t*& to) {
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

// From `from`, ASCII and the characters with a two-byte code (with `euro_as_0x80`, U+20AC as
// the single byte 0x80) written at `to`, which has room for as many bytes as it reads and 16
// more, and moves past what it writes. Bytes up to `readable_end` (at or past `end`) may be
// read. Returns where it stopped: `end`, or a character for the slow road.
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

// The text [from, end) written at `to`, which has room for (end - from) + 16 + `after` bytes;
// returns the end of what it wrote, with room for `after` more there. Bytes up to `readable`
// (at or past `end`) may be read.
template <bool EuroAs0x80, SlowCharacter WriteSlowCharacter>
[[gnu::always_inline]] inline std::uint8_t* write_text_at(ByteCursor& out, std::uint8_t* to, const char* from,
                                                          const char* end, const char* readable, std::size_t after) {
  while (true) {
    from = write_two_byte_run(from, end, readable, to, EuroAs0x80);
    if (from == end) return to;
    // A character for the slow road, which may write more bytes than it reads: room again after it.
    std::size_t pos = 0;
    to = WriteSlowCharacter(std::string_view(from, static_cast<std::size_t>(end - from)), pos, to);
    from += pos;
    out.move_to(to);
    to = out.room(static_cast<std::size_t>(end - from) + 16 + after);
  }
}

}  // namespace text_road
