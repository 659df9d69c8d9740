// The gb18030 encoder: two-byte codes from the GBK table, four-byte codes from the ranges.
#include "escpos/gb18030.h"

#include "base/gb18030_ranges.h"
#include "base/utf8.h"
#include "escpos/gbk.h"

namespace {

// One character the two-byte road does not take: a four-byte code or its reference.
void append_gb18030_character(Bytes& out, std::string_view utf8, std::size_t& pos) {
  const char32_t cp = decode_utf8(utf8, pos);
  if (const std::uint16_t code = gb18030_two_byte_code(cp); code != 0) {
    out.push_back(static_cast<std::uint8_t>(code >> 8));
    out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  } else if (const auto pointer = cp == 0xE5E5 ? std::nullopt : gb18030_ranges_pointer(cp)) {
    for (const std::uint8_t b : gb18030_four_bytes(*pointer)) out.push_back(b);
  } else {
    append_character_reference(out, cp);
  }
}

}  // namespace

void append_gb18030(Bytes& out, std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    pos += append_two_byte_run(out, utf8.substr(pos), false);
    if (pos < utf8.size() && !is_ascii(utf8[pos])) append_gb18030_character(out, utf8, pos);
  }
}

void append_text(Bytes& out, std::string_view utf8, TextEncoding encoding) {
  if (encoding == TextEncoding::gb18030) {
    append_gb18030(out, utf8);
  } else {
    append_gbk(out, utf8);
  }
}
