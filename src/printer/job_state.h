// What the spooler says of one job and of its printers: the states and IPP reason keywords
// both back-ends answer in, so that the rest of the agent never sees the system's own codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "printer/spooler_job_id.h"

// Unknown: the job left the agent's sight (a share or a copy took it, or the spooler dropped it
// unseen), so whether it printed cannot be told; nothing later will tell it either.
enum class JobState { Sending, Pending, Printing, Stopped, Completed, Failed, Canceled, Unknown };

// The agent's own reason keywords, beside IPP's: the job's queue was deleted; a Windows job left
// the queue before it was seen printing; a delivery (share, copy) that nothing can follow.
inline constexpr std::string_view QUEUE_DELETED = "queue-deleted";
inline constexpr std::string_view LEFT_QUEUE_UNSEEN = "left-queue-unseen";
inline constexpr std::string_view NOT_FOLLOWED = "not-followed";

// "sending", "pending", ... as the answers spell them.
std::string_view job_state_keyword(JobState state);

// Completed, failed, canceled and unknown never change again; the spooler need not be asked.
bool is_final(JobState state);

struct JobStatus {
  JobState state = JobState::Sending;
  std::vector<std::string> reasons;  // IPP keywords of the job and its printer, without "none"
  std::string message;               // the spooler's own text
};

struct PrinterStatus {
  std::string name;
  std::string state;                 // idle, printing, stopped, or unknown
  std::vector<std::string> reasons;  // IPP keywords, without "none"
  std::string message;
  bool accepting = true;
};

// Adds `keyword` unless it is "none", empty, or already there.
void add_reason(std::vector<std::string>& reasons, std::string_view keyword);

// The spooler's word on `spooler_job` of `printer`; `last` is what it said before (Windows
// tells a job that left the queue by its last state). Blocks for at most a few seconds.
Result<JobStatus> query_job_status(const std::string& printer, SpoolerJobId spooler_job,
                                   const JobStatus& last);

// Every printer's state, in the order of list_printers().
std::vector<PrinterStatus> query_printer_statuses();
