// The print request's optional headers: printer name, paper width and copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_message.h"

// A header value made only of visible ASCII and tabs, or nothing.
std::optional<std::string_view> plain_header_value(const HttpRequest& request, std::string_view name);

// An optional "+" then one or more decimal digits, at most 4294967295; nothing otherwise.
std::optional<std::uint32_t> parse_header_number(std::string_view value);

struct PrintSettings {
  std::string printer_name;
  std::uint32_t paper_width = 0;
  std::uint32_t copies = 1;
};

// The "x-printer-name" value that is ignored because it is not plain ASCII (raw UTF-8 from a
// client that is not a browser), when no "x-printer-name-utf8" takes its place; for its WARN.
std::optional<std::string_view> ignored_printer_name(const HttpRequest& request);

// The WARN record of such a value: it names the header that carries any script.
std::string ignored_printer_name_text(std::string_view value);

// The headers "x-printer-name-utf8" (when usable) or "x-printer-name", "x-paper-width" and
// "x-copies" over the configured values.
PrintSettings settle_print_settings(const HttpRequest& request, std::string_view configured_printer,
                                    std::uint32_t configured_width);
