// For tests: the routes' back-ends as lambdas, each set by the test that needs it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "server/back_ends.h"

struct FakeBackEnds final : Printers, JobRuns {
  std::function<std::vector<std::string>()> on_list;
  std::function<PrintOutcome(const std::string& printer, const Bytes& stream)> on_send;
  std::function<Result<JobStatus>(const std::string& printer, SpoolerJobId spooler_job, const JobStatus& last)>
      on_job_status;
  std::function<std::vector<PrinterStatus>()> on_statuses;
  std::function<PrintOutcome(const PrintJob& job)> on_print;
  // The preview needs no printer: the real one unless a test sets another.
  std::function<Expected<PreviewPicture, RenderFailure>(const PrintJob& job, ImageBudget& images)> on_preview =
      run_preview_job;

  std::vector<std::string> list() override { return on_list(); }
  PrintOutcome send(const std::string& printer, const Bytes& stream) override { return on_send(printer, stream); }
  Result<JobStatus> job_status(const std::string& printer, SpoolerJobId spooler_job, const JobStatus& last) override {
    return on_job_status(printer, spooler_job, last);
  }
  std::vector<PrinterStatus> statuses() override { return on_statuses(); }
  PrintOutcome print(const PrintJob& job, ImageBudget&) override { return on_print(job); }
  Expected<PreviewPicture, RenderFailure> preview(const PrintJob& job, ImageBudget& images) override {
    return on_preview(job, images);
  }
};
