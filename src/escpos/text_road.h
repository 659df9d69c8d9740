// The text encoders' fast road, inline so that a caller writing many short texts (the lines of
// a receipt) pays no call for each: ASCII and the characters with a two-byte code, any other
// character by the encoding's own slow function.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "escpos/byte_cursor.h"
#include "escpos/gbk.h"

// gbk_table.cpp: GBK_CODES[GBK_ROW_START[cp >> 6] + (cp & 0x3F)] is lead << 8 | trail for the first
// index pointer of the BMP code point cp, or 0 when index gb18030 lacks it (as it lacks
// U+E5E5, the surrogates and the private-use code points of the encoder's own table) and for
// U+20AC, which each encoder writes its own way.
extern const std::uint16_t GBK_ROW_START[1024];
extern const std::uint16_t GBK_CODES[];

namespace text_road {

// U+20AC in index gb18030 (not in the table).
inline constexpr std::uint16_t EURO_CODE = 0xA2E3;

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

// The table's two bytes for the BMP code point `cp`, 0 when it has none.
inline std::uint16_t index_two_byte_code(char32_t cp) { return GBK_CODES[GBK_ROW_START[cp >> 6] + (cp & 0x3F)]; }

// The character at `from`, led by a byte from 0x80, written at `to` (which moves past it) when
// it is a well-formed sequence of two or three bytes with a code in the table. With
// `Bounded`, the sequence must end by `limit`; without, the caller knows that three bytes
// from `from` may be read, and `limit` is not used. Returns the position past it, or null for
// a character the slow road takes. Its bytes other than the last give the table's row, the
// last its place there; no character takes more bytes out than in.
template <bool Bounded>
[[gnu::always_inline]] inline const std::uint8_t* write_two_byte_character(const std::uint8_t* from,
                                                                           const std::uint8_t* limit,
                                                                           std::uint8_t*& to) {
  const unsigned b0 = from[0];
  unsigned row = 0, place = 0;
  const std::uint8_t* next = nullptr;
  // Led by E1..EF (E0's second byte is narrowed; ED's narrowed range holds the surrogates,
  // whose rows are empty, as U+E5E5 and the encoder's private-use code points are missing).
  if (b0 - 0xE1u < 0x0Fu) {
    if (Bounded && limit - from < 3) return nullptr;
    std::uint16_t trail;  // the two continuation bytes, 10xxxxxx each
    std::memcpy(&trail, from + 1, 2);
    if ((trail & 0xC0C0u) != 0x8080u) return nullptr;
    const std::uint8_t c1 = from[1], c2 = from[2];  // the bytes just read, not read again
    row = (b0 & 0x0F) << 6 | (c1 & 0x3Fu);
    place = c2 & 0x3Fu;
    next = from + 3;
  } else if (b0 - 0xC2u < 0x1Eu) {  // C2..DF
    if (Bounded && limit - from < 2) return nullptr;
    if ((from[1] & 0xC0u) != 0x80u) return nullptr;
    row = b0 & 0x1F;
    place = from[1] & 0x3Fu;
    next = from + 2;
  } else {
    return nullptr;
  }
  const std::uint16_t code = GBK_CODES[GBK_ROW_START[row] + place];
  if (code == 0) return nullptr;
  to[0] = static_cast<std::uint8_t>(code >> 8);
  to[1] = static_cast<std::uint8_t>(code & 0xFF);
  to += 2;
  return next;
}

// From `from`, ASCII and the characters with a two-byte code in the table written at `to`, which has room for as many bytes as it reads and 16
// more, and moves past what it writes. Bytes up to `readable_end` (at or past `end`) may be
// read. Returns where it stopped: `end`, or a character for the slow road.
[[gnu::always_inline]] inline const char* write_two_byte_run(const char* text_from, const char* text_end,
                                                             const char* readable_end, std::uint8_t*& to) {
  const auto* from = reinterpret_cast<const std::uint8_t*>(text_from);
  const auto* const end = reinterpret_cast<const std::uint8_t*>(text_end);
  const auto* const readable = reinterpret_cast<const std::uint8_t*>(readable_end);
  while (from < end) {
    if (from[0] < 0x80) {
      from = copy_ascii_run(from, end, readable, to);
      continue;
    }
    const std::uint8_t* const next = write_two_byte_character<true>(from, end, to);
    if (next == nullptr) break;
    from = next;
  }
  return reinterpret_cast<const char*>(from);
}

// The text [from, end) written at `to`, which has room for (end - from) + 16 + `after` bytes;
// returns the end of what it wrote, with room for `after` more there. Bytes up to `readable`
// (at or past `end`) may be read.
template <SlowCharacter WriteSlowCharacter>
[[gnu::always_inline]] inline std::uint8_t* write_text_at(ByteCursor& out, std::uint8_t* to, const char* from,
                                                          const char* end, const char* readable, std::size_t after) {
  while (true) {
    from = write_two_byte_run(from, end, readable, to);
    if (from == end) return to;
    // A character for the slow road, which may write more bytes than it reads: room again after it.
    std::size_t pos = 0;
    to = WriteSlowCharacter(std::string_view(from, static_cast<std::size_t>(end - from)), pos, to);
    from += pos;
    out.move_to(to);
    to = out.room(static_cast<std::size_t>(end - from) + 16 + after);
  }
}

// The text `utf8` written through the cursor, its bytes readable up to `readable_end` (null:
// its own end), the encoding's slow road given.
template <SlowCharacter WriteSlowCharacter>
void write_encoded(ByteCursor& out, std::string_view utf8, const char* readable_end) {
  if (utf8.empty()) return;
  const char* const end = utf8.data() + utf8.size();
  std::uint8_t* const to = out.room(utf8.size() + 16);
  out.move_to(write_text_at<WriteSlowCharacter>(out, to, utf8.data(), end, readable_end != nullptr ? readable_end : end, 0));
}

}  // namespace text_road
