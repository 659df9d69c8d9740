// The gb18030 encoder: two-byte codes from the GBK table, four-byte codes from the ranges.
#include "escpos/gb18030.h"

#include "base/gb18030_ranges.h"
#include "base/utf8.h"
#include "escpos/gbk.h"
#include "escpos/text_road.h"

// Text goes through text_road::write_encoded, which is handed write_gb18030_character for single
// characters; that function tries a two-byte code, then a four-byte one, then a decimal reference.
// write_text sends a line here or to the GBK encoder by the request's TextEncoding, and the append
// forms run the same code over a ByteCursor of their own.
std::uint8_t* write_gb18030_character(std::string_view utf8, std::size_t& pos, std::uint8_t* to) {
  const char32_t cp = decode_utf8(utf8, pos);
  // Zero means no two-byte code, so the four-byte ranges are asked only after the table.
  if (const std::uint16_t code = gb18030_two_byte_code(cp); code != 0) {
    *to++ = static_cast<std::uint8_t>(code >> 8);
    *to++ = static_cast<std::uint8_t>(code & 0xFF);
  } else if (const auto pointer = cp == 0xE5E5 ? std::nullopt : gb18030_ranges_pointer(cp)) {
    for (const std::uint8_t b : gb18030_four_bytes(*pointer)) *to++ = b;
  } else {
    to = write_character_reference(to, cp);
  }
  return to;
}

void write_gb18030(ByteCursor& out, std::string_view utf8, const char* readable_end) {
  text_road::write_encoded<write_gb18030_character>(out, utf8, readable_end);
}

void append_gb18030(Bytes& out, std::string_view utf8) {
  ByteCursor cursor(out);
  // Null: nothing past the text's end is promised readable.
  write_gb18030(cursor, utf8, nullptr);
}

void write_text(ByteCursor& out, std::string_view utf8, TextEncoding encoding, const char* readable_end) {
  if (encoding == TextEncoding::gb18030) return write_gb18030(out, utf8, readable_end);
  write_gbk(out, utf8, readable_end);
}

void append_text(Bytes& out, std::string_view utf8, TextEncoding encoding) {
  ByteCursor cursor(out);
  write_text(cursor, utf8, encoding, nullptr);
}
