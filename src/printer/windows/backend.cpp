// The printer back-end of Windows builds: the spooler in the agent's own process first, then
// PowerShell and wmic for the lists and the spooler script, the share and cmd's copy for raw
// jobs, all over the real machine. KIV_DIRECT_SPOOLER=0 leaves the commands alone.
#include <string_view>

#include "printer/discovery.h"
#include "printer/dispatch.h"
#include "printer/windows/discovery.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "printer/windows/dispatch.h"

namespace {

// Null when support turned the in-process calls off, to tell a driver's fault from ours.
const SpoolerCalls* direct_spooler() {
  static const SpoolerCalls calls = system_spooler_calls();
  return environment_variable("KIV_DIRECT_SPOOLER") == "0" ? nullptr : &calls;
}

}  // namespace

std::vector<std::string> list_printers() { return list_printers_in_order(direct_spooler(), system_command_runner()); }

// A listing command that hung with nothing listed is a print system that did not answer.
Result<std::vector<std::string>> list_printers_for_job() {
  return list_printers_checked_in_order(direct_spooler(), system_command_runner());
}

std::optional<std::string> query_default_printer() {
  return query_default_printer_in_order(direct_spooler(), system_command_runner());
}

Result<std::optional<std::string>> query_default_printer_checked() {
  return query_default_printer_checked_in_order(direct_spooler(), system_command_runner());
}

PrintOutcome send_raw_to_printer(const std::string& printer_name, const Bytes& data) {
  return send_raw_in_order(printer_name, data, direct_spooler(), system_command_runner(), system_file_ops());
}

void remove_dispatch_leftovers() { remove_dispatch_files_of(current_process_id(), system_file_ops()); }
