// GBK encoding of receipt text, as the WHATWG Encoding Standard's GBK encoder defines it.
#pragma once

#include <string_view>

#include "base/bytes.h"

// Appends the GBK form of the UTF-8 text `utf8`; a character GBK lacks becomes "&#N;"
// (N its code point in decimal). Invalid UTF-8 sequences count as U+FFFD.
void append_gbk(Bytes& out, std::string_view utf8);

inline Bytes encode_gbk(std::string_view utf8) {
  Bytes out;
  append_gbk(out, utf8);
  return out;
}
