// Mapping IPP's job and printer states.
#include "printer/ipp_state.h"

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

}  // namespace

JobStatus job_status_from_ipp(const SpoolerJobAttributes& view) {
  JobStatus status;
  status.state = base_state(view.job_state);
  const bool waiting = status.state == JobState::Pending || status.state == JobState::Printing;
  if (waiting && view.printer_state == ipp::printer_stopped) status.state = JobState::Stopped;
  for (const auto& reason : view.job_reasons) add_reason(status.reasons, reason);
  status.message = view.job_message;
  if (is_final(status.state)) return status;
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
