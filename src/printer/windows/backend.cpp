// The printer back-end of Windows builds: PowerShell and wmic for the lists, the spooler
// script, the share and cmd's copy for raw jobs, all over the real child processes.
#include "printer/discovery.h"
#include "printer/dispatch.h"
#include "printer/windows_discovery.h"
#include "printer/windows_dispatch.h"

std::vector<std::string> list_printers() { return list_printers_via_commands(system_command_runner()); }

std::optional<std::string> query_default_printer() {
  return query_default_printer_via_commands(system_command_runner());
}

PrintOutcome send_raw_to_printer(const std::string& printer_name, const Bytes& data) {
  return send_raw_via_commands(printer_name, data, system_command_runner(), system_file_ops());
}
