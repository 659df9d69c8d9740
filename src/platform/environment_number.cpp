// Whole-number settings read from the environment, the same on every system.
#include "platform/environment.h"

#include "base/decimal.h"

std::optional<std::size_t> number_from_environment(const std::string& name) {
  auto value = environment_variable(name);
  if (!value) return std::nullopt;
  auto n = parse_decimal<std::size_t>(*value);
  if (!n || *n == 0) return std::nullopt;
  return n;
}
