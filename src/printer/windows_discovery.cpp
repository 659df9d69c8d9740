// Printer listing through PowerShell and wmic; every failure leads on to the next source.
#include "printer/windows_discovery.h"

#include <algorithm>

#include "printer/output_names.h"

namespace {

const Command LIST_WITH_POWERSHELL{
    "powershell", {"-NoProfile", "-Command", "Get-Printer | Select-Object -ExpandProperty Name"}};
const Command LIST_WITH_WMIC{"wmic", {"printer", "get", "name"}};
// Get-Printer's objects have no Default property (a known gap of the PrintManagement module),
// so filtering on it names nothing; the WMI class carries the flag.
const Command DEFAULT_WITH_POWERSHELL{
    "powershell",
    {"-NoProfile", "-Command",
     "Get-CimInstance -ClassName Win32_Printer -Filter 'Default=TRUE' | Select-Object -ExpandProperty Name"}};

}  // namespace

std::vector<std::string> list_printers_via_commands(const CommandRunner& runner) {
  if (auto run = runner.run_captured(LIST_WITH_POWERSHELL); run && run->exit_code == 0) {
    auto names = output_to_names(run->out);
    if (!names.empty()) return names;
  }
  // wmic reports failures in its exit code unreliably, so its output is read regardless.
  auto run = runner.run_captured(LIST_WITH_WMIC);
  if (!run) return {};
  auto names = output_to_names(run->out);
  std::erase_if(names, [](const std::string& line) { return is_name_header(line); });
  return names;
}

std::optional<std::string> query_default_printer_via_commands(const CommandRunner& runner) {
  auto run = runner.run_captured(DEFAULT_WITH_POWERSHELL);
  if (!run || run->exit_code != 0) return std::nullopt;
  auto names = output_to_names(run->out);
  if (names.empty()) return std::nullopt;
  return names.front();
}
