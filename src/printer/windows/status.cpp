// The status-bit tables of the Windows spooler.
#include "printer/windows/status.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

using namespace winspool_bits;

struct BitReason {
  std::uint32_t bit;
  std::string_view reason;  // empty: the bit names no reason
  bool stops;               // the printer prints nothing until someone acts
};

constexpr std::array<BitReason, 17> PRINTER_TABLE{{
    {PRINTER_PAUSED, "paused", true},
    {PRINTER_ERROR, "other-error", true},
    {PRINTER_PAPER_JAM, "media-jam", true},
    {PRINTER_PAPER_OUT, "media-empty", true},
    {PRINTER_MANUAL_FEED, "media-needed", true},
    {PRINTER_PAPER_PROBLEM, "media-needed", true},
    {PRINTER_OFFLINE, "offline-report", true},
    {PRINTER_NOT_AVAILABLE, "offline-report", true},
    {PRINTER_SERVER_UNKNOWN, "offline-report", true},
    {PRINTER_OUTPUT_BIN_FULL, "output-area-full", true},
    {PRINTER_NO_TONER, "toner-empty", true},
    {PRINTER_USER_INTERVENTION, "other-error", true},
    {PRINTER_OUT_OF_MEMORY, "interpreter-resource-unavailable", true},
    {PRINTER_DOOR_OPEN, "door-open", true},
    {PRINTER_TONER_LOW, "toner-low", false},
    {PRINTER_PRINTING, "", false},
    {PRINTER_PROCESSING, "", false},
}};

constexpr std::uint32_t PRINTER_WORKING = PRINTER_PRINTING | PRINTER_PROCESSING | PRINTER_BUSY | PRINTER_IO_ACTIVE;

// Job bits that keep a job in the queue until someone acts, with the reason they give.
constexpr std::array<BitReason, 6> JOB_STOP_TABLE{{
    {JOB_PAUSED, "paused", true},
    {JOB_ERROR, "other-error", true},
    {JOB_OFFLINE, "offline-report", true},
    {JOB_PAPEROUT, "media-empty", true},
    {JOB_BLOCKED_DEVQ, "other-error", true},
    {JOB_USER_INTERVENTION, "other-error", true},
}};

bool is_stopped(const PrinterStatus& printer) { return printer.state == "stopped"; }

// The spooler forgets a job once it has left the queue, whether printed or deleted. Only a job
// last seen printing (no error, pause or deletion on it: those read stopped or canceled) went
// out to the port; anything else may have been deleted, so nobody can say that it printed.
JobStatus left_queue(const JobStatus& last) {
  if (is_final(last.state)) return last;
  if (last.state == JobState::Printing) return JobStatus{JobState::Completed, {}, {}};
  return JobStatus{JobState::Unknown, {std::string(LEFT_QUEUE_UNSEEN)}, {}};
}

}  // namespace

PrinterStatus printer_status_from_windows(std::uint32_t status, std::uint32_t attributes) {
  PrinterStatus printer;
  bool stops = false;
  for (const auto& entry : PRINTER_TABLE) {
    if ((status & entry.bit) == 0) continue;
    add_reason(printer.reasons, entry.reason);
    stops = stops || entry.stops;
  }
  if ((attributes & ATTRIBUTE_WORK_OFFLINE) != 0) {
    add_reason(printer.reasons, "offline-report");
    stops = true;
  }
  printer.state = stops ? "stopped" : (status & PRINTER_WORKING) != 0 ? "printing" : "idle";
  return printer;
}

JobStatus job_status_from_windows(std::optional<std::uint32_t> job_status, std::uint32_t printer_status,
                                  std::uint32_t printer_attributes, const JobStatus& last) {
  if (!job_status) return left_queue(last);
  const std::uint32_t bits = *job_status;
  JobStatus job;
  if ((bits & (JOB_DELETING | JOB_DELETED)) != 0) {
    job.state = JobState::Canceled;
    return job;
  }
  if ((bits & (JOB_PRINTED | JOB_COMPLETE | JOB_RETAINED)) != 0) {
    job.state = JobState::Completed;
    return job;
  }
  job.state = (bits & (JOB_PRINTING | JOB_RENDERING_LOCALLY)) != 0 ? JobState::Printing : JobState::Pending;
  for (const auto& entry : JOB_STOP_TABLE) {
    if ((bits & entry.bit) == 0) continue;
    add_reason(job.reasons, entry.reason);
    job.state = JobState::Stopped;
  }
  const PrinterStatus printer = printer_status_from_windows(printer_status, printer_attributes);
  for (const auto& reason : printer.reasons) add_reason(job.reasons, reason);
  if (is_stopped(printer)) job.state = JobState::Stopped;
  return job;
}
