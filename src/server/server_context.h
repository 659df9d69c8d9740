// What every route handler may use: the shared settings, the blocking-work pool, the printers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/shared_config.h"
#include "printer/print_outcome.h"
#include "async/blocking_pool.h"
#include "job/print_job.h"
#include "server/service_limits.h"

struct ServerContext {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<BlockingPool> pool;
  // The printer side; tests put fakes here.
  std::function<std::vector<std::string>()> list_printers;
  std::function<PrintOutcome(const PrintJob&)> run_print_job;
  // Limits and shared budgets; the defaults unless the service was given its own.
  std::shared_ptr<Safeguards> safeguards = std::make_shared<Safeguards>();
};

// A context wired to the real printers, with the service's `safeguards` (the print jobs' logos
// decode within its image budget).
ServerContext make_server_context(std::shared_ptr<SharedConfig> config, std::shared_ptr<BlockingPool> pool,
                                  std::shared_ptr<Safeguards> safeguards);
