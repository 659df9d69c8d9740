// The system's back-ends: the printer module's calls behind the routes' interfaces.
#include "server/back_ends.h"

#include "jobs/job_dispatch.h"
#include "printer/discovery.h"
#include "printer/dispatch.h"

namespace {

class SystemPrinters final : public Printers {
 public:
  std::vector<std::string> list() override { return list_printers(); }
  PrintOutcome send(const std::string& printer, const Bytes& stream) override {
    return send_raw_to_printer(printer, stream);
  }
  Result<JobStatus> job_status(const std::string& printer, SpoolerJobId spooler_job, const JobStatus& last) override {
    return query_job_status(printer, spooler_job, last);
  }
  std::vector<PrinterStatus> statuses() override { return query_printer_statuses(); }
};

class SystemJobRuns final : public JobRuns {
 public:
  PrintOutcome print(const PrintJob& job, ImageBudget& images) override { return run_print_job(job, images); }
  Expected<PreviewPicture, RenderFailure> preview(const PrintJob& job, ImageBudget& images) override {
    return run_preview_job(job, images);
  }
};

}  // namespace

std::shared_ptr<Printers> system_printers() { return std::make_shared<SystemPrinters>(); }

std::shared_ptr<JobRuns> system_job_runs() { return std::make_shared<SystemJobRuns>(); }
