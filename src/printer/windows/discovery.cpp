// Printer listing through the spooler, PowerShell and wmic; every failure leads on to the
// next source.
#include "printer/windows/discovery.h"

#include <algorithm>

#include "printer/windows/output_names.h"
#include "printer/windows/raw_print_script.h"

namespace {

constexpr std::string_view LIST_PIPELINE = "Get-Printer | Select-Object -ExpandProperty Name";
// Get-Printer's objects have no Default property (a known gap of the PrintManagement module),
// so filtering on it names nothing; the WMI class carries the flag.
constexpr std::string_view DEFAULT_PIPELINE =
    "Get-CimInstance -ClassName Win32_Printer -Filter 'Default=TRUE' | Select-Object -ExpandProperty Name";

Command powershell_query(std::string_view pipeline, const CommandRunner& runner) {
  return {"powershell",
          {"-NoProfile", "-Command", std::string(POWERSHELL_UTF8_OUTPUT) + "; " + std::string(pipeline)},
          false,
          runner.limits.listing};
}

std::vector<std::string> names_from(const CapturedRun& run, const CommandRunner& runner) {
  return output_to_names(command_output_text(run.out, runner.console_to_utf8));
}

}  // namespace

std::vector<std::string> list_printers_via_commands(const CommandRunner& runner) {
  // A run that failed to start, failed or timed out leads on to wmic alike.
  if (auto run = runner.run_captured(powershell_query(LIST_PIPELINE, runner)); run && run->exit_code == 0) {
    auto names = names_from(*run, runner);
    if (!names.empty()) return names;
  }
  // wmic reports failures in its exit code unreliably, so its output is read regardless. It
  // cannot be asked for UTF-8 and writes the console's code page.
  auto run = runner.run_captured(Command{"wmic", {"printer", "get", "name"}, false, runner.limits.listing});
  if (!run) return {};
  auto names = names_from(*run, runner);
  std::erase_if(names, [](const std::string& line) { return is_name_header(line); });
  return names;
}

std::optional<std::string> query_default_printer_via_commands(const CommandRunner& runner) {
  auto run = runner.run_captured(powershell_query(DEFAULT_PIPELINE, runner));
  if (!run || run->exit_code != 0) return std::nullopt;
  auto names = names_from(*run, runner);
  if (names.empty()) return std::nullopt;
  return names.front();
}

std::vector<std::string> list_printers_in_order(const SpoolerCalls* spooler, const CommandRunner& runner) {
  if (spooler != nullptr) {
    // An empty list may be a spooler that lists no connections to this user: ask the commands.
    if (auto names = spooler->printers(); names && !names->empty()) return std::move(*names);
  }
  return list_printers_via_commands(runner);
}

std::optional<std::string> query_default_printer_in_order(const SpoolerCalls* spooler,
                                                          const CommandRunner& runner) {
  if (spooler != nullptr) {
    if (auto name = spooler->default_printer()) return name;
  }
  return query_default_printer_via_commands(runner);
}
