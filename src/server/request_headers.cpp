// Reading the print headers: a value that is not usable falls back, never fails the request.
#include "server/request_headers.h"

#include <algorithm>

#include "base/decimal.h"
#include "base/utf8.h"
#include "server/printer_name_header.h"

std::optional<std::string_view> plain_header_value(const HttpRequest& request, std::string_view name) {
  auto value = request.header(name);
  if (!value) return std::nullopt;
  bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  if (!plain) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_header_number(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  return parse_decimal<std::uint32_t>(value);
}

namespace {

std::optional<std::uint32_t> number_header(const HttpRequest& request, std::string_view name) {
  auto value = plain_header_value(request, name);
  if (!value) return std::nullopt;
  return parse_header_number(*value);
}

}  // namespace

std::optional<std::string_view> ignored_printer_name(const HttpRequest& request) {
  if (request.header(PRINTER_NAME_UTF8_HEADER)) return std::nullopt;
  auto value = request.header("x-printer-name");
  if (!value || plain_header_value(request, "x-printer-name")) return std::nullopt;
  return value;
}

std::string ignored_printer_name_text(std::string_view value) {
  return "x-printer-name 含非 ASCII 字符，已忽略 (中文名请用 " + std::string(PRINTER_NAME_UTF8_HEADER) +
         "): " + to_valid_utf8(value);
}

PrintSettings settle_print_settings(const HttpRequest& request, std::string_view configured_printer,
                                    std::uint32_t configured_width) {
  PrintSettings settings;
  // A usable UTF-8 name wins; a broken one is refused by the route before this runs.
  auto utf8_name = printer_name_utf8(request);
  if (utf8_name && *utf8_name) {
    settings.printer_name = std::move(**utf8_name);
  } else {
    auto printer = plain_header_value(request, "x-printer-name");
    settings.printer_name = std::string(printer ? *printer : configured_printer);
  }
  settings.paper_width = number_header(request, "x-paper-width").value_or(configured_width);
  settings.copies = std::max<std::uint32_t>(number_header(request, "x-copies").value_or(1), 1);
  return settings;
}
