// A strict reader: a value with anything but digits keeps the caller's default.
#include "base/environment_number.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

std::optional<std::size_t> number_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}
