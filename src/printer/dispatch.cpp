// Raw delivery for the running agent: the print system's API where the build has one,
// otherwise the Windows steps.
#include "printer/dispatch.h"

#include "base/log.h"
#include "platform/spooler.h"
#include "printer/dispatch_texts.h"
#include "printer/windows_dispatch.h"

PrintOutcome send_raw_to_printer(const std::string& printer_name, const Bytes& data) {
  if (!spooler_api_available())
    return send_raw_via_commands(printer_name, data, system_command_runner(), system_file_ops());
  // The print system queues the job itself; there is no share to fall back on.
  auto submitted = spooler_submit_raw(printer_name, data, std::string(DOCUMENT_NAME));
  if (submitted) return {true, std::string(OK_SPOOLER)};
  log_warn(log_target::printer, std::string(SPOOLER_FAILED) + submitted.error().description);
  return {false, printer_unreachable_text(printer_name, submitted.error().description)};
}
