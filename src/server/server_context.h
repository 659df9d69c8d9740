// What every route handler may use: the shared settings, the blocking-work pool, the printers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/shared_config.h"
#include "printer/print_outcome.h"
#include "async/blocking_pool.h"
#include "job/preview_job.h"
#include "job/print_job.h"
#include "server/service_limits.h"

struct ServerContext {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<BlockingPool> pool;
  // The printer side; tests put fakes here.
  std::function<std::vector<std::string>()> list_printers;
  std::function<PrintOutcome(const PrintJob&)> run_print_job;
  // The preview needs no printer: the real one unless a test puts another here.
  std::function<std::expected<PreviewPicture, PrintOutcome>(const PrintJob&)> run_preview_job = ::run_preview_job;
  // Limits and shared budgets; the defaults unless the service was given its own.
  std::shared_ptr<Safeguards> safeguards = std::make_shared<Safeguards>();
};

// A context wired to the real printers.
ServerContext make_server_context(std::shared_ptr<SharedConfig> config, std::shared_ptr<BlockingPool> pool);
