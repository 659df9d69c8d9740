// What the routes hand their blocking work to: the printer side and the jobs' runs. The agent
// uses the system's; tests put fakes behind the same interfaces.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "job/image_budget.h"
#include "job/preview_job.h"
#include "job/print_job.h"
#include "jobs/job_watch.h"
#include "printer/job_state.h"
#include "printer/print_outcome.h"

// The printers: those installed, a kept stream's raw send (a reprint), the spooler's word on
// its jobs, and the printers' own states. Every call may block.
class Printers : public SpoolerJobs {
 public:
  virtual std::vector<std::string> list() = 0;
  virtual PrintOutcome send(const std::string& printer, const Bytes& stream) = 0;
  virtual std::vector<PrinterStatus> statuses() = 0;
};

// A job's whole run: a print from the page to the spooler, a preview from the page to its
// picture. Both block while a logo is downloaded, and while its decode waits in `images`.
class JobRuns {
 public:
  virtual ~JobRuns() = default;
  virtual PrintOutcome print(const PrintJob& job, ImageBudget& images) = 0;
  virtual Expected<PreviewPicture, RenderFailure> preview(const PrintJob& job, ImageBudget& images) = 0;
};

// This machine's printers and spooler.
std::shared_ptr<Printers> system_printers();

// The jobs' own runs, sent to this machine's printers.
std::shared_ptr<JobRuns> system_job_runs();
