// The printer back-end of CUPS builds: listing, default, raw jobs and their states through the
// print system's own programming interface.
#include "base/log.h"
#include "printer/spooler.h"
#include "printer/discovery.h"
#include "printer/dispatch.h"
#include "printer/dispatch_texts.h"
#include "printer/ipp_state.h"
#include "printer/job_state.h"

std::vector<std::string> list_printers() {
  auto printers = spooler_printers_checked(SPOOLER_QUERY_WAIT);
  if (printers) return std::move(*printers);
  log_warn(log_target::printer, std::string(SPOOLER_SILENT) + printers.error().description);
  return {};
}

Result<std::vector<std::string>> list_printers_for_job() { return spooler_printers_checked(SPOOLER_JOB_WAIT); }

std::optional<std::string> query_default_printer() { return spooler_default_printer_checked().value_or(std::nullopt); }

Result<std::optional<std::string>> query_default_printer_checked() { return spooler_default_printer_checked(); }

PrintOutcome send_raw_to_printer(const std::string& printer_name, const Bytes& data) {
  // The print system queues the job itself; there is no share to fall back on.
  auto submitted = spooler_submit_raw(printer_name, data, std::string(DOCUMENT_NAME));
  if (submitted) return {true, std::string(OK_SPOOLER), *submitted};
  const SubmitFailure& failure = submitted.error();
  log_warn(log_target::printer, std::string(SPOOLER_FAILED) + failure.description);
  // A silent scheduler is not a printer that is off: the same text as a listing it left
  // unanswered. It may still read the request once it wakes, so the job is not called failed.
  if (failure.fault == SubmitFault::Silent) return {false, spooler_silent_text(failure.description), std::nullopt, true};
  return {false, printer_unreachable_text(printer_name, failure.description)};
}

// The stream goes to the print system from memory: a dispatch leaves no file behind.
void remove_dispatch_leftovers() {}

// CUPS keeps finished jobs in its history, so `last` is not needed to tell how one ended.
Result<JobStatus> query_job_status(const std::string& printer, SpoolerJobId spooler_job, const JobStatus&) {
  auto attributes = spooler_job_attributes(printer, spooler_job);
  if (!attributes) return std::unexpected(attributes.error());
  return job_status_from_ipp(*attributes);
}

std::vector<PrinterStatus> query_printer_statuses() {
  auto printers = spooler_printer_attributes();
  if (!printers) {
    log_warn(log_target::printer, std::string(SPOOLER_SILENT) + printers.error().description);
    return {};
  }
  std::vector<PrinterStatus> statuses;
  for (auto& printer : *printers) {
    PrinterStatus status{std::move(printer.name), printer_state_from_ipp(printer.state), {},
                         std::move(printer.message), printer.accepting};
    for (const auto& reason : printer.reasons) add_reason(status.reasons, reason);
    statuses.push_back(std::move(status));
  }
  return statuses;
}
