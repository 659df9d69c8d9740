// The "x-printer-name-utf8" header: a printer name of any script, percent-encoded UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http_message.h"

inline constexpr std::string_view PRINTER_NAME_UTF8_HEADER = "x-printer-name-utf8";

// Longest printer name the header may carry, in bytes after decoding.
inline constexpr std::size_t PRINTER_NAME_UTF8_LIMIT = 1024;

// "%XX" decoded, every other visible ASCII character taken as it is ("+" stays a plus);
// the result must be UTF-8 of at most PRINTER_NAME_UTF8_LIMIT bytes without control characters.
Result<std::string> decode_printer_name_utf8(std::string_view value);

// Nothing when the header is absent (the first one counts when repeated); otherwise the
// name, or an error whose description names the header.
std::optional<Result<std::string>> printer_name_utf8(const HttpRequest& request);
