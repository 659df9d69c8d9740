// Mapping IPP's job and printer states.
#include "printer/ipp_state.h"

namespace {

JobState base_state(int job_state) {
  switch (job_state) {
    case IPP_JOB_PENDING: return JobState::Pending;
    // Held until someone releases it: it does not print by itself.
    case IPP_JOB_HELD: return JobState::Stopped;
    case IPP_JOB_PROCESSING: return JobState::Printing;
    case IPP_JOB_PROCESSING_STOPPED: return JobState::Stopped;
    case IPP_JOB_CANCELED: return JobState::Canceled;
    case IPP_JOB_ABORTED: return JobState::Failed;
    case IPP_JOB_COMPLETED: return JobState::Completed;
  }
  return JobState::Pending;
}

}  // namespace

JobStatus job_status_from_ipp(const IppJobView& view) {
  JobStatus status;
  status.state = base_state(view.job_state);
  const bool waiting = status.state == JobState::Pending || status.state == JobState::Printing;
  if (waiting && view.printer_state == IPP_PRINTER_STOPPED) status.state = JobState::Stopped;
  for (const auto& reason : view.job_reasons) add_reason(status.reasons, reason);
  status.message = view.job_message;
  if (is_final(status.state)) return status;
  for (const auto& reason : view.printer_reasons) add_reason(status.reasons, reason);
  if (status.message.empty()) status.message = view.printer_message;
  return status;
}

std::string printer_state_from_ipp(int printer_state) {
  switch (printer_state) {
    case IPP_PRINTER_IDLE: return "idle";
    case IPP_PRINTER_PROCESSING: return "printing";
    case IPP_PRINTER_STOPPED: return "stopped";
  }
  return "unknown";
}
