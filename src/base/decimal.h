// Decimal numbers in text: digits only, no sign, no spaces, within the type's range.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

// `text` read whole as a decimal number of type T; nothing when it is empty, holds anything
// but the digits 0-9, or does not fit in T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
