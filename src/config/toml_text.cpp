// TOML basic strings for the files the agent writes.
#include "config/toml_text.h"

#include "base/hex.h"

// Quotes text for TOML one byte at a time. Bytes from 0x80 up pass unchanged, so the caller must
// supply valid UTF-8.
std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          append_hex_byte(out, byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}
