// CUPS's IPP job and printer states in the agent's terms: portable, so the rules are tested
// on every build.
#pragma once

#include <string>
#include <vector>

#include "printer/spooler.h"
#include "printer/job_state.h"

// IPP's enum values (RFC 8011 5.3.7 and 5.4.11), in a namespace: libcups defines macros of
// the IPP_JOB_* and IPP_PRINTER_* names.
namespace ipp {
inline constexpr int job_pending = 3;
inline constexpr int job_held = 4;
inline constexpr int job_processing = 5;
inline constexpr int job_processing_stopped = 6;
inline constexpr int job_canceled = 7;
inline constexpr int job_aborted = 8;
inline constexpr int job_completed = 9;
inline constexpr int printer_idle = 3;
inline constexpr int printer_processing = 4;
inline constexpr int printer_stopped = 5;
}  // namespace ipp

// A job waiting on a stopped queue is stopped, not pending: it will not print by itself.
// A finished job carries only its own reasons; the printer's may be about a later job.
JobStatus job_status_from_ipp(const SpoolerJobAttributes& view);

// "idle", "printing" or "stopped"; "unknown" for a value IPP does not define.
std::string printer_state_from_ipp(int printer_state);
