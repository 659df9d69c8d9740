// Asking the spooler about jobs, only when someone wants to know: a print that waits for the
// paper polls its job, and a read asks again about jobs not yet final, at most once a second
// each. No thread or timer runs per job otherwise.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "async/blocking_pool.h"
#include "base/asio.h"
#include "base/error.h"
#include "jobs/job_table.h"
#include "printer/job_state.h"

// The spooler's side of the job records: what it says now of one of its jobs, `last` being
// what it said before.
class SpoolerJobs {
 public:
  virtual ~SpoolerJobs() = default;
  virtual Result<JobStatus> job_status(const std::string& printer, SpoolerJobId spooler_job,
                                       const JobStatus& last) = 0;
};

// What a watch works with: the records, the spooler, and the pool its blocking questions run on.
struct JobWatch {
  JobTable& jobs;
  SpoolerJobs& spooler;
  BlockingPool& pool;
};

// Polls `job` until it is final or stopped, or `deadline` has passed (no question to the
// spooler outlasts it); the job as last known. Holds no job slot and no lock of the
// configuration.
asio::awaitable<JobRecord> wait_for_job(JobWatch watch, JobRecord job, std::chrono::steady_clock::time_point deadline);

// Asks the spooler again about those of `ids` (all when empty) that are due.
asio::awaitable<void> refresh_jobs(JobWatch watch, std::vector<std::string> ids);

// How often a read may ask the spooler about one job.
inline constexpr auto JOB_REFRESH_INTERVAL = std::chrono::seconds(1);
