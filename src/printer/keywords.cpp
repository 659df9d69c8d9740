// Keyword matching on ASCII-lower-cased printer names.
#include "printer/keywords.h"

#include <algorithm>

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& keywords) {
  const std::string lower = ascii_lower(name);
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return lower.find(k) != std::string::npos; });
}

}  // namespace

bool is_thermal_printer(std::string_view name) { return contains_any(name, THERMAL_KEYWORDS); }

bool is_virtual_printer(std::string_view name) { return contains_any(name, VIRTUAL_KEYWORDS); }
