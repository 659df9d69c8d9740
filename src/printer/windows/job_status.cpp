// Job and printer states of Windows builds: the spooler's words through GetJobW and GetPrinterW.
#include "printer/windows/spooler_status.h"
#include "printer/discovery.h"
#include "printer/job_state.h"
#include "printer/windows/status.h"

Result<JobStatus> query_job_status(const std::string& printer, SpoolerJobId spooler_job, const JobStatus& last) {
  auto job = windows_job_bits(printer, spooler_job);
  if (!job) return std::unexpected(job.error());
  auto queue = windows_printer_bits(printer);
  if (!queue) return std::unexpected(queue.error());
  std::optional<std::uint32_t> bits;
  if (job->present) bits = job->status;
  JobStatus status = job_status_from_windows(bits, queue->status, queue->attributes, last);
  if (job->present && !job->status_text.empty()) status.message = job->status_text;
  return status;
}

std::vector<PrinterStatus> query_printer_statuses() {
  std::vector<PrinterStatus> statuses;
  for (auto& name : list_printers()) {
    auto bits = windows_printer_bits(name);
    // A printer the commands list but the spooler will not open: only its name is known.
    PrinterStatus status = bits ? printer_status_from_windows(bits->status, bits->attributes)
                                : PrinterStatus{{}, "unknown", {}, {}, true};
    status.name = std::move(name);
    statuses.push_back(std::move(status));
  }
  return statuses;
}
