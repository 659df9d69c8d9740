// Settings read from the environment, the same on every system: the first variable that is set,
// and whole numbers.
#include "platform/environment.h"

#include "base/decimal.h"

std::optional<std::string> environment_setting(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto value = environment_variable(name); value && !value->empty()) return value;
  return std::nullopt;
}

std::optional<std::size_t> number_from_environment(const std::string& name) {
  auto value = environment_variable(name);
  if (!value) return std::nullopt;
  auto n = parse_decimal<std::size_t>(*value);
  if (!n || *n == 0) return std::nullopt;
  return n;
}
