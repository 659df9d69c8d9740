// Keyword matching on ASCII-lower-cased printer names.
#include "printer/keywords.h"

#include <algorithm>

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
