// GBK encoding of receipt text, as the WHATWG Encoding Standard's GBK encoder defines it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "escpos/byte_cursor.h"

// Appends the GBK form of the UTF-8 text `utf8`; a character GBK lacks becomes "&#N;"
// (N its code point in decimal). Invalid UTF-8 sequences count as U+FFFD.
void append_gbk(Bytes& out, std::string_view utf8);
// The same through a cursor; the text's bytes may be read past its end up to `readable_end`
// (a line within a page), which may be null.
void write_gbk(ByteCursor& out, std::string_view utf8, const char* readable_end);

// The two bytes (lead << 8 | trail) that the standard's private-use table or index gb18030
// give a code point above U+007F, or 0 when neither has it (U+E5E5 never has).
std::uint16_t gb18030_two_byte_code(char32_t cp);

// The encoders' fast road: from `from`, ASCII and the characters with a two-byte code (with
// `euro_as_0x80`, U+20AC as the single byte 0x80) written at `to`, which has room for as many
// bytes as it reads and 16 more, and moves past what it writes. Bytes up to `readable_end`
// (at or past `end`) may be read. Returns where it stopped: `end`, or a character for the slow
// road.
const char* write_two_byte_run(const char* from, const char* end, const char* readable_end, std::uint8_t*& to,
                               bool euro_as_0x80);

// One character at `pos` the way the GBK encoder writes it, at `to` (room for 16 bytes);
// moves `pos` past it and returns the end of what it wrote.
std::uint8_t* write_gbk_character(std::string_view utf8, std::size_t& pos, std::uint8_t* to);

// "&#N;" at `to` (room for 16 bytes); returns its end.
std::uint8_t* write_character_reference(std::uint8_t* to, char32_t cp);

// "&#N;", the text written for a character the encoding lacks.
void append_character_reference(Bytes& out, char32_t cp);

inline Bytes encode_gbk(std::string_view utf8) {
  Bytes out;
  append_gbk(out, utf8);
  return out;
}
