// The agent's printer list and choice: the print system's API where the build has one,
// otherwise the Windows commands.
#include "printer/discovery.h"

#include "platform/spooler.h"
#include "printer/selection.h"
#include "printer/windows_discovery.h"

std::vector<std::string> list_printers() {
  if (spooler_api_available()) return spooler_printers();
  return list_printers_via_commands(system_command_runner());
}

std::optional<std::string> query_default_printer() {
  if (spooler_api_available()) return spooler_default_printer();
  return query_default_printer_via_commands(system_command_runner());
}

std::string select_printer(const std::vector<std::string>& printers) {
  return choose_printer(printers, [] { return query_default_printer(); });
}
