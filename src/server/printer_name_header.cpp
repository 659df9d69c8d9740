// Percent-decoding and checking of the UTF-8 printer name header. Browsers refuse header
// values outside Latin-1, so a page sends encodeURIComponent(name) here instead.
#include "server/printer_name_header.h"

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"

namespace {

std::string hex_byte(char c) {
  std::string text = "0x";
  append_hex_byte(text, static_cast<std::uint8_t>(c));
  return text;
}

Result<std::string> percent_decode(std::string_view value) {
  std::string out;
  out.reserve(std::min(value.size(), PRINTER_NAME_UTF8_LIMIT + 1));
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c < 0x20 || c > 0x7E) return fail("byte " + hex_byte(c) + " at index " + std::to_string(i) + " is not visible ASCII");
    if (c == '%') {
      int high = i + 1 < value.size() ? hex_value(value[i + 1]) : -1;
      int low = i + 2 < value.size() ? hex_value(value[i + 2]) : -1;
      if (high < 0 || low < 0) return fail("broken percent-encoding at index " + std::to_string(i));
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    out.push_back(c);
    // The length is checked as the name grows, so a huge value costs no more than the limit.
    if (out.size() > PRINTER_NAME_UTF8_LIMIT)
      return fail("longer than " + std::to_string(PRINTER_NAME_UTF8_LIMIT) + " bytes");
  }
  return out;
}

// The byte offset of the first C0 control, DEL or C1 control (U+0080 to U+009F) in valid UTF-8.
std::optional<std::size_t> control_character_at(std::string_view name) {
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t at = pos;
    const char32_t cp = decode_utf8(name, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return at;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> decode_printer_name_utf8(std::string_view value) {
  auto name = percent_decode(value);
  if (!name) return name;
  if (auto bad = first_utf8_error(*name)) return fail("decoded name: " + bad->text());
  if (auto at = control_character_at(*name))
    return fail("decoded name has a control character at index " + std::to_string(*at));
  return name;
}

std::optional<Result<std::string>> printer_name_utf8(const HttpRequest& request) {
  auto value = request.header(PRINTER_NAME_UTF8_HEADER);
  if (!value) return std::nullopt;
  auto name = decode_printer_name_utf8(*value);
  if (!name) return fail("请求头 " + std::string(PRINTER_NAME_UTF8_HEADER) + " 无效: " + name.error().description);
  return name;
}
