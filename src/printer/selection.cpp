// The four selection rules, tried in order, and the choice over the system default.
#include "printer/selection.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/log.h"
#include "printer/discovery.h"
#include "printer/keywords.h"

namespace {

// A default query that failed is named, since the choice then fell to another rule.
std::string chosen(std::string_view rule, const std::string& name, const Error* default_failed = nullptr) {
  std::string record = std::string(rule) + name;
  if (default_failed != nullptr) record += std::string(DEFAULT_QUERY_FAILED) + default_failed->description + ")";
  log_info(log_target::printer, record);
  return name;
}

}  // namespace

std::string choose_printer(const std::vector<std::string>& printers,
                           const std::function<Result<std::optional<std::string>>()>& query_default) {
  if (printers.empty()) return {};
  const auto find = [&](auto pred) { return std::find_if(printers.begin(), printers.end(), pred); };
  const Result<std::optional<std::string>> d = query_default();
  if (d && *d) {
    // A virtual entry equal to the default does not end the search: a later entry may match.
    auto it = find([&](const std::string& p) {
      return ascii_iequals(p, **d) && !is_virtual_printer(p);
    });
    if (it != printers.end()) return chosen(CHOSEN_DEFAULT, *it);
  }
  const Error* failed = d ? nullptr : &d.error();
  auto thermal =
      find([](const std::string& p) { return is_thermal_printer(p) && !is_virtual_printer(p); });
  if (thermal != printers.end()) return chosen(CHOSEN_THERMAL, *thermal, failed);
  auto real = find([](const std::string& p) { return !is_virtual_printer(p); });
  if (real != printers.end()) return chosen(CHOSEN_NON_VIRTUAL, *real, failed);
  return chosen(CHOSEN_FIRST, printers.front(), failed);
}

std::string select_printer(const std::vector<std::string>& printers) {
  return choose_printer(printers, [] { return query_default_printer_checked(); });
}
