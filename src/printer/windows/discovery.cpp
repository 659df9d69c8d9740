// Printer listing through the spooler, PowerShell and wmic; every failure leads on to the
// next source.
#include "printer/windows/discovery.h"

#include <algorithm>

#include "base/log.h"

#include "printer/windows/output_names.h"
#include "printer/windows/raw_print_script.h"

namespace {

constexpr std::string_view LIST_PIPELINE = "Get-Printer | Select-Object -ExpandProperty Name";
// Get-Printer's objects have no Default property (a known gap of the PrintManagement module),
// so filtering on it names nothing; the WMI class carries the flag.
constexpr std::string_view DEFAULT_PIPELINE =
    "Get-CimInstance -ClassName Win32_Printer -Filter 'Default=TRUE' | Select-Object -ExpandProperty Name";

// The WARN of a listing or default query that its time limit ended, before the next source.
constexpr std::string_view QUERY_TIMED_OUT = "打印机查询超时: ";

bool ran_out_of_time(const Error& error, const Command& command) {
  return error.description == time_limit_text(command);
}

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

Result<std::vector<std::string>> list_printers_checked_via_commands(const CommandRunner& runner) {
  std::optional<Error> hung;
  // A run that failed to start, failed or timed out leads on to wmic alike; a time limit hit
  // is said in the log, since the printers may be there and only the command hung.
  auto ask = [&](const Command& command) {
    auto run = runner.run_captured(command);
    if (!run && ran_out_of_time(run.error(), command)) {
      log_warn(log_target::printer, std::string(QUERY_TIMED_OUT) + run.error().description);
      hung = run.error();
    }
    return run;
  };
  if (auto run = ask(powershell_query(LIST_PIPELINE, runner)); run && run->exit_code == 0) {
    auto names = names_from(*run, runner);
    if (!names.empty()) return names;
  }
  // wmic reports failures in its exit code unreliably, so its output is read regardless. It
  // cannot be asked for UTF-8 and writes the console's code page.
  auto run = ask(Command{"wmic", {"printer", "get", "name"}, false, runner.limits.listing});
  std::vector<std::string> names;
  if (run) {
    names = names_from(*run, runner);
    std::erase_if(names, [](const std::string& line) { return is_name_header(line); });
  }
  // Nothing listed while a command hung is a print system that did not answer, not a machine
  // without printers.
  if (names.empty() && hung) return std::unexpected(*hung);
  return names;
}

std::vector<std::string> list_printers_via_commands(const CommandRunner& runner) {
  return list_printers_checked_via_commands(runner).value_or(std::vector<std::string>());
}

Result<std::optional<std::string>> query_default_printer_checked_via_commands(const CommandRunner& runner) {
  const Command command = powershell_query(DEFAULT_PIPELINE, runner);
  auto run = runner.run_captured(command);
  if (!run) {
    if (ran_out_of_time(run.error(), command))
      log_warn(log_target::printer, std::string(QUERY_TIMED_OUT) + run.error().description);
    return std::unexpected(run.error());
  }
  if (run->exit_code != 0) return fail(command.program + " exit code " + std::to_string(run->exit_code));
  auto names = names_from(*run, runner);
  if (names.empty()) return std::optional<std::string>();
  return std::optional<std::string>(names.front());
}

std::optional<std::string> query_default_printer_via_commands(const CommandRunner& runner) {
  return query_default_printer_checked_via_commands(runner).value_or(std::nullopt);
}

Result<std::vector<std::string>> list_printers_checked_in_order(const SpoolerCalls* spooler,
                                                                const CommandRunner& runner) {
  if (spooler != nullptr) {
    // An empty list may be a spooler that lists no connections to this user: ask the commands.
    if (auto names = spooler->printers(); names && !names->empty()) return std::move(*names);
  }
  return list_printers_checked_via_commands(runner);
}

std::vector<std::string> list_printers_in_order(const SpoolerCalls* spooler, const CommandRunner& runner) {
  return list_printers_checked_in_order(spooler, runner).value_or(std::vector<std::string>());
}

Result<std::optional<std::string>> query_default_printer_checked_in_order(const SpoolerCalls* spooler,
                                                                          const CommandRunner& runner) {
  if (spooler != nullptr) {
    if (auto name = spooler->default_printer()) return name;
  }
  return query_default_printer_checked_via_commands(runner);
}

std::optional<std::string> query_default_printer_in_order(const SpoolerCalls* spooler,
                                                          const CommandRunner& runner) {
  return query_default_printer_checked_in_order(spooler, runner).value_or(std::nullopt);
}
