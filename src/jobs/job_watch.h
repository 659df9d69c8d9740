// Asking the spooler about jobs, only when someone wants to know: a print that waits for the
// paper polls its job, and a read asks again about jobs not yet final, at most once a second
// each. No thread or timer runs per job otherwise.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "base/asio.h"
#include "http/http_message.h"
#include "server/job_table.h"
#include "server/server_context.h"

struct WaitRequest {
  bool wait = false;
  std::chrono::milliseconds limit{15000};
};

// "x-wait: completed" and "x-wait-ms" (1000 to 120000); other values are answered with 400.
std::expected<WaitRequest, HttpResponse> parse_wait_request(const HttpRequest& request);

// Polls `job` until it is completed, failed, canceled or stopped, or `limit` has passed;
// the job as last known. Holds no job slot and no lock of the configuration.
asio::awaitable<JobRecord> wait_for_job(ServerContext& context, JobRecord job, std::chrono::milliseconds limit);

// Asks the spooler again about those of `ids` (all when empty) that are due.
asio::awaitable<void> refresh_jobs(ServerContext& context, std::vector<std::string> ids);

// How often a read may ask the spooler about one job.
inline constexpr auto JOB_REFRESH_INTERVAL = std::chrono::seconds(1);
