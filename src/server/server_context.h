// What every route handler may use: the shared settings, the blocking-work pool, the printers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "config/shared_config.h"
#include "printer/job_state.h"
#include "printer/print_outcome.h"
#include "async/blocking_pool.h"
#include "job/preview_job.h"
#include "job/print_job.h"
#include "server/job_table.h"
#include "server/service_limits.h"

struct ServerContext {
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<BlockingPool> pool;
  // The printer side; tests put fakes here.
  std::function<std::vector<std::string>()> list_printers;
  std::function<PrintOutcome(const PrintJob&)> run_print_job;
  // Limits and shared budgets; the defaults unless the service was given its own.
  std::shared_ptr<Safeguards> safeguards = std::make_shared<Safeguards>();
  // The preview needs no printer: the real one unless a test puts another here.
  std::function<std::expected<PreviewPicture, PrintOutcome>(const PrintJob&, ImageBudget&)> run_preview_job =
      ::run_preview_job;
  // The jobs of this run, and the spooler's side of them; tests put fakes here too.
  std::shared_ptr<JobTable> jobs = std::make_shared<JobTable>();
  std::function<PrintOutcome(const std::string& printer, const Bytes& stream)> send_raw = {};
  std::function<Result<JobStatus>(const std::string& printer, std::uint32_t spooler_job, const JobStatus& last)>
      job_status = {};
  std::function<std::vector<PrinterStatus>()> printer_statuses = {};
};

// A context wired to the real printers, with the service's `safeguards` (the print jobs' logos
// decode within its image budget).
ServerContext make_server_context(std::shared_ptr<SharedConfig> config, std::shared_ptr<BlockingPool> pool,
                                  std::shared_ptr<Safeguards> safeguards);
