// GBK encoding of receipt text, as the WHATWG Encoding Standard's GBK encoder defines it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

// Appends the GBK form of the UTF-8 text `utf8`; a character GBK lacks becomes "&#N;"
// (N its code point in decimal). Invalid UTF-8 sequences count as U+FFFD.
void append_gbk(Bytes& out, std::string_view utf8);

// The two bytes (lead << 8 | trail) that the standard's private-use table or index gb18030
// give a code point above U+007F, or 0 when neither has it (U+E5E5 never has).
std::uint16_t gb18030_two_byte_code(char32_t cp);

// The longest start of `utf8` (at most a few hundred bytes of it) made only of ASCII and of
// characters with a two-byte code, appended in those codes (with `euro_as_0x80`, U+20AC as
// the single byte 0x80); returns its length. The encoders' fast road: what stops it is
// theirs to write.
std::size_t append_two_byte_run(Bytes& out, std::string_view utf8, bool euro_as_0x80);

// "&#N;", the text written for a character the encoding lacks.
void append_character_reference(Bytes& out, char32_t cp);

inline Bytes encode_gbk(std::string_view utf8) {
  Bytes out;
  append_gbk(out, utf8);
  return out;
}
