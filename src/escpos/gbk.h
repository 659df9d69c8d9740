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

// One character at `pos` written at `to` (room for 16 bytes), the way an encoder writes what
// its fast road does not take; moves `pos` past it and returns the end of what it wrote.
using SlowCharacter = std::uint8_t* (*)(std::string_view utf8, std::size_t& pos, std::uint8_t* to);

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
