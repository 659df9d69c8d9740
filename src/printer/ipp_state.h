// CUPS's IPP job and printer states in the agent's terms: portable, so the rules are tested
// on every build.
#pragma once

#include <string>
#include <vector>

#include "printer/job_state.h"

// IPP's enum values (RFC 8011 5.3.7 and 5.4.11).
inline constexpr int IPP_JOB_PENDING = 3;
inline constexpr int IPP_JOB_HELD = 4;
inline constexpr int IPP_JOB_PROCESSING = 5;
inline constexpr int IPP_JOB_PROCESSING_STOPPED = 6;
inline constexpr int IPP_JOB_CANCELED = 7;
inline constexpr int IPP_JOB_ABORTED = 8;
inline constexpr int IPP_JOB_COMPLETED = 9;
inline constexpr int IPP_PRINTER_IDLE = 3;
inline constexpr int IPP_PRINTER_PROCESSING = 4;
inline constexpr int IPP_PRINTER_STOPPED = 5;

struct IppJobView {
  int job_state = 0;
  std::vector<std::string> job_reasons;
  std::string job_message;
  int printer_state = 0;
  std::vector<std::string> printer_reasons;
  std::string printer_message;
};

// A job waiting on a stopped queue is stopped, not pending: it will not print by itself.
// A finished job carries only its own reasons; the printer's may be about a later job.
JobStatus job_status_from_ipp(const IppJobView& view);

// "idle", "printing" or "stopped"; "unknown" for a value IPP does not define.
std::string printer_state_from_ipp(int printer_state);
