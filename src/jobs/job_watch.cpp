// The wait for the paper and the refresh on a read.
#include "jobs/job_watch.h"

#include <algorithm>
#include <utility>

#include "printer/spooler.h"
#include "printer/spooler_deadline.h"

namespace {

// The first look comes soon, since CUPS hands a small job on within tens of milliseconds;
// then less often, so that a long wait costs the spooler little.
constexpr auto FIRST_PAUSE = std::chrono::milliseconds(10);
constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(500);

bool ends_wait(JobState state) { return is_final(state) || state == JobState::Stopped; }

struct Asked {
  std::string id;
  Result<JobStatus> status;
};

// A refresh of many jobs costs at most about one question's time-out: a spooler that stopped
// answering fails the first in time and the rest at once.
constexpr auto REFRESH_BUDGET = SPOOLER_QUERY_WAIT;

// Blocking: one question to the spooler per job, newest first, each on its own: a job the
// spooler cannot answer for (its queue deleted, say) holds up none of the others. Every wait
// ends by `until`.
std::vector<Asked> ask_spooler(SpoolerJobs& spooler, const std::vector<JobRecord>& due,
                               std::chrono::steady_clock::time_point until) {
  SpoolerDeadline deadline(until);
  std::vector<Asked> answers;
  for (auto record = due.rbegin(); record != due.rend(); ++record)
    answers.push_back({record->id, spooler.job_status(record->printer, *record->spooler_job, record->status)});
  return answers;
}

}  // namespace

// GCC 12 inlines the frame allocation of an inner coroutine here and then pairs Asio's own
// frame operator delete (awaitable_frame_base) with the global operator new that Asio's frame
// allocator calls inside; the frame is allocated and freed by one matching pair, so the
// mismatch it reports is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<JobRecord> wait_for_job(JobWatch watch, JobRecord job, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(FIRST_PAUSE);
  while (!ends_wait(job.status.state) && job.spooler_job && std::chrono::steady_clock::now() < deadline) {
    std::vector<JobRecord> due{job};
    auto ask = [&spooler = watch.spooler, due = std::move(due), deadline] { return ask_spooler(spooler, due, deadline); };
    std::vector<Asked> answers = co_await watch.pool.run(std::move(ask));
    // A spooler that did not answer this time may answer the next.
    if (!answers.empty() && answers.front().status) watch.jobs.update(job.id, std::move(*answers.front().status));
    // Kept as it was if a burst of newer jobs pushed it out of the history meanwhile.
    if (auto fresh = watch.jobs.find(job.id)) job = std::move(*fresh);
    if (ends_wait(job.status.state) || std::chrono::steady_clock::now() >= deadline) break;
    timer.expires_after(std::min(pause, deadline - std::chrono::steady_clock::now()));
    co_await timer.async_wait(asio::use_awaitable);
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, LONGEST_PAUSE);
  }
  if (job.status.state != JobState::Completed) watch.jobs.report_unfinished(job.id);
  co_return job;
}
#pragma GCC diagnostic pop

asio::awaitable<void> refresh_jobs(JobWatch watch, std::vector<std::string> ids) {
  std::vector<JobRecord> due = watch.jobs.take_due(ids, JOB_REFRESH_INTERVAL);
  if (due.empty()) co_return;
  auto ask = [&spooler = watch.spooler, due = std::move(due)] {
    return ask_spooler(spooler, due, std::chrono::steady_clock::now() + REFRESH_BUDGET);
  };
  std::vector<Asked> answers = co_await watch.pool.run(std::move(ask));
  for (auto& answer : answers)
    if (answer.status) watch.jobs.update(answer.id, std::move(*answer.status));
}
