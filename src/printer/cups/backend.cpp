// The printer back-end of CUPS builds: listing, default and raw jobs through the print
// system's own programming interface.
#include "base/log.h"
#include "platform/spooler.h"
#include "printer/discovery.h"
#include "printer/dispatch.h"
#include "printer/dispatch_texts.h"

std::vector<std::string> list_printers() {
  auto printers = spooler_printers_checked(false);
  if (printers) return std::move(*printers);
  log_warn(log_target::printer, std::string(SPOOLER_SILENT) + printers.error().description);
  return {};
}

Result<std::vector<std::string>> list_printers_for_job() { return spooler_printers_checked(true); }

std::optional<std::string> query_default_printer() { return spooler_default_printer(); }

PrintOutcome send_raw_to_printer(const std::string& printer_name, const Bytes& data) {
  // The print system queues the job itself; there is no share to fall back on.
  auto submitted = spooler_submit_raw(printer_name, data, std::string(DOCUMENT_NAME));
  if (submitted) return {true, std::string(OK_SPOOLER), *submitted};
  log_warn(log_target::printer, std::string(SPOOLER_FAILED) + submitted.error().description);
  return {false, printer_unreachable_text(printer_name, submitted.error().description)};
}
