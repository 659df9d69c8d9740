// Mapping IPP's job and printer states.
#include "printer/ipp_state.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

JobState base_state(int job_state) {
  switch (job_state) {
    case ipp::job_pending: return JobState::Pending;
    // Held until someone releases it: it does not print by itself.
    case ipp::job_held: return JobState::Stopped;
    case ipp::job_processing: return JobState::Printing;
    case ipp::job_processing_stopped: return JobState::Stopped;
    case ipp::job_canceled: return JobState::Canceled;
    case ipp::job_aborted: return JobState::Failed;
    case ipp::job_completed: return JobState::Completed;
  }
  return JobState::Pending;
}

// What the CUPS backends say while they work, left in job-printer-state-message when the job
// ends: about the printer at that moment, not why this job ended.
constexpr std::array<std::string_view, 9> PROGRESS_MESSAGES{
    "Waiting for printer to finish.", "The printer may not exist or is unavailable at this time.",
    "Connecting to printer.",         "Connected to printer.",
    "Sending data to printer.",       "Printer is busy.",
    "Waiting for job to complete.",   "Looking for printer.",
    "Printer is now online.",
};

bool is_progress_message(std::string_view message) {
  return std::find(PROGRESS_MESSAGES.begin(), PROGRESS_MESSAGES.end(), message) != PROGRESS_MESSAGES.end();
}

}  // namespace

JobStatus job_status_from_ipp(const SpoolerJobAttributes& view) {
  JobStatus status;
  // CUPS purges a job that never printed together with its deleted queue.
  if (view.job_missing) {
    if (view.printer_gone) return JobStatus{JobState::Canceled, {std::string(QUEUE_DELETED)}, {}};
    return JobStatus{JobState::Unknown, {std::string(LEFT_QUEUE_UNSEEN)}, {}};
  }
  status.state = base_state(view.job_state);
  const bool waiting = status.state == JobState::Pending || status.state == JobState::Printing;
  if (waiting && view.printer_state == ipp::printer_stopped) status.state = JobState::Stopped;
  for (const auto& reason : view.job_reasons) add_reason(status.reasons, reason);
  status.message = view.job_message;
  if (is_final(status.state)) {
    // The printer's reasons as the job saw them last (media-empty-error of a job aborted for
    // paper), and the message only when it says why this job ended.
    for (const auto& reason : view.job_printer_reasons) add_reason(status.reasons, reason);
    if (view.printer_gone && status.state != JobState::Completed) add_reason(status.reasons, QUEUE_DELETED);
    if (is_progress_message(status.message)) status.message.clear();
    return status;
  }
  for (const auto& reason : view.printer_reasons) add_reason(status.reasons, reason);
  if (status.message.empty()) status.message = view.printer_message;
  return status;
}

std::string printer_state_from_ipp(int printer_state) {
  switch (printer_state) {
    case ipp::printer_idle: return "idle";
    case ipp::printer_processing: return "printing";
    case ipp::printer_stopped: return "stopped";
  }
  return "unknown";
}
