// What every route handler may use: the shared state (settings, blocking-work pool,
// safeguards), the back-ends, the job records and the print requests' keys.
#pragma once

#include <memory>

#include "async/blocking_pool.h"
#include "async/shared_config.h"
#include "idempotency/idempotency.h"
#include "jobs/job_table.h"
#include "jobs/job_watch.h"
#include "server/back_ends.h"
#include "server/guarded_streams.h"
#include "server/service_limits.h"
#include "server/site_trust.h"

struct ServerContext {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<BlockingPool> pool;
  // Limits and shared budgets; the defaults unless the service was given its own.
  std::shared_ptr<Safeguards> safeguards = std::make_shared<Safeguards>();
  std::shared_ptr<Printers> printers;
  std::shared_ptr<JobRuns> runs;
  // The jobs of this run.
  std::shared_ptr<JobTable> jobs = std::make_shared<JobTable>();
  // Keys of print requests; memory only unless the service gives the store a file.
  std::shared_ptr<IdempotencyStore> keys = std::make_shared<IdempotencyStore>();
  // Streams of raw and drawer jobs: no reprint of them for a web page's origin.
  std::shared_ptr<GuardedStreams> guarded = std::make_shared<GuardedStreams>();
  // Which web sites may print and read the jobs; memory only and nobody asked unless the
  // service gives it the sites file and the till's question.
  std::shared_ptr<SiteTrust> sites = std::make_shared<SiteTrust>();

  // The job records with the spooler that tells their states.
  JobWatch job_watch() const { return {*jobs, *printers, *pool}; }
};

// A context wired to the real printers, with the service's `safeguards` (the print jobs' logos
// decode within its image budget).
ServerContext make_server_context(std::shared_ptr<SharedConfig> config, std::shared_ptr<BlockingPool> pool,
                                  std::shared_ptr<Safeguards> safeguards);
