// GBK encoding of receipt text, as the WHATWG Encoding Standard's GBK encoder defines it.
#pragma once

#include <string_view>

#include "base/bytes.h"

// Appends the GBK form of the UTF-8 text `utf8`; a character GBK lacks becomes "&#N;"
// (N its code point in decimal). Invalid UTF-8 sequences count as U+FFFD.
void append_gbk(Bytes& out, std::string_view utf8);

// The two bytes (lead << 8 | trail) that the standard's private-use table or index gb18030
// give a code point above U+007F, or 0 when neither has it (U+E5E5 never has).
std::uint16_t gb18030_two_byte_code(char32_t cp);

// "&#N;", the text written for a character the encoding lacks.
void append_character_reference(Bytes& out, char32_t cp);

inline Bytes encode_gbk(std::string_view utf8) {
  Bytes out;
  append_gbk(out, utf8);
  return out;
}
