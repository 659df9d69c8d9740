// The agent's printer list and choice: the print system's API where the build has one,
// otherwise the Windows commands.
#include "printer/discovery.h"

#include "base/log.h"
#include "platform/spooler.h"
#include "printer/dispatch_texts.h"
#include "printer/selection.h"
#include "printer/windows_discovery.h"

std::vector<std::string> list_printers() {
  if (!spooler_api_available()) return list_printers_via_commands(system_command_runner());
  auto printers = spooler_printers_checked(false);
  if (printers) return std::move(*printers);
  log_warn(log_target::printer, std::string(SPOOLER_SILENT) + printers.error().description);
  return {};
}

Result<std::vector<std::string>> list_printers_for_job() {
  if (!spooler_api_available()) return list_printers_via_commands(system_command_runner());
  return spooler_printers_checked(true);
}

std::optional<std::string> query_default_printer() {
  if (spooler_api_available()) return spooler_default_printer();
  return query_default_printer_via_commands(system_command_runner());
}

std::string select_printer(const std::vector<std::string>& printers) {
  return choose_printer(printers, [] { return query_default_printer(); });
}
