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

// The headers "x-printer-name-utf8" (when usable) or "x-printer-name", "x-paper-width" and
// "x-copies" over the configured values.
PrintSettings settle_print_settings(const HttpRequest& request, std::string_view configured_printer,
                                    std::uint32_t configured_width);
