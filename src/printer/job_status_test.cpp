// The two mappings into job and printer states: the Windows spooler's status bits (one table,
// tested here on every build) and CUPS's IPP states.
#include <gtest/gtest.h>

#include "printer/ipp_state.h"
#include "printer/windows/status.h"

// The spooler's views below are written positionally and leave the fields of the rarer cases
// (missing job, deleted queue) at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace winspool_bits;
using Reasons = std::vector<std::string>;

TEST(WindowsPrinterStatus, BitsMapToIppKeywordsAndState) {
  struct Case {
    std::uint32_t status, attributes;
    std::string state;
    Reasons reasons;
  };
  const Case cases[] = {
      {0, 0, "idle", {}},
      {PRINTER_PRINTING, 0, "printing", {}},
      {PRINTER_PAPER_OUT, 0, "stopped", {"media-empty"}},
      {PRINTER_PAPER_JAM | PRINTER_PRINTING, 0, "stopped", {"media-jam"}},
      {PRINTER_DOOR_OPEN, 0, "stopped", {"door-open"}},
      {PRINTER_OFFLINE, 0, "stopped", {"offline-report"}},
      // Three ways of being away name one reason once.
      {PRINTER_NOT_AVAILABLE | PRINTER_SERVER_UNKNOWN, ATTRIBUTE_WORK_OFFLINE, "stopped", {"offline-report"}},
      {0, ATTRIBUTE_WORK_OFFLINE, "stopped", {"offline-report"}},
      {PRINTER_PAUSED, 0, "stopped", {"paused"}},
      {PRINTER_ERROR, 0, "stopped", {"other-error"}},
      // A warning does not stop the printer.
      {PRINTER_TONER_LOW | PRINTER_BUSY, 0, "printing", {"toner-low"}},
      {PRINTER_PAUSED | PRINTER_PAPER_OUT, 0, "stopped", {"paused", "media-empty"}},
  };
  for (const auto& c : cases) {
    PrinterStatus printer = printer_status_from_windows(c.status, c.attributes);
    EXPECT_EQ(printer.state, c.state) << std::hex << c.status << " " << c.attributes;
    EXPECT_EQ(printer.reasons, c.reasons) << std::hex << c.status << " " << c.attributes;
  }
}

TEST(WindowsJobStatus, JobAndPrinterBitsGiveTheState) {
  struct Case {
    std::optional<std::uint32_t> job;
    std::uint32_t printer;
    JobState last;
    Reasons last_reasons;
    JobState state;
    Reasons reasons;
  };
  const JobState pending = JobState::Pending;
  const Case cases[] = {
      {0, 0, pending, {}, JobState::Pending, {}},
      {JOB_SPOOLING, 0, pending, {}, JobState::Pending, {}},
      {JOB_PRINTING, PRINTER_PRINTING, pending, {}, JobState::Printing, {}},
      {JOB_PRINTED, 0, pending, {}, JobState::Completed, {}},
      {JOB_COMPLETE, PRINTER_PAPER_OUT, pending, {}, JobState::Completed, {}},
      {JOB_DELETING | JOB_PRINTING, 0, pending, {}, JobState::Canceled, {}},
      {JOB_PAPEROUT | JOB_PRINTING, PRINTER_PAPER_OUT, pending, {}, JobState::Stopped, {"media-empty"}},
      {JOB_ERROR | JOB_PRINTING, PRINTER_OFFLINE, pending, {}, JobState::Stopped, {"other-error", "offline-report"}},
      // Waiting behind a paused queue: stopped, with the queue's reason.
      {0, PRINTER_PAUSED, pending, {}, JobState::Stopped, {"paused"}},
      {JOB_PAUSED, 0, pending, {}, JobState::Stopped, {"paused"}},
      // Gone from the queue: printed only when last seen printing with nothing wrong; a job
      // never seen, or seen stopped (someone may have deleted it), cannot be told.
      {std::nullopt, 0, JobState::Printing, {}, JobState::Completed, {}},
      {std::nullopt, 0, JobState::Pending, {}, JobState::Unknown, {"left-queue-unseen"}},
      {std::nullopt, 0, JobState::Stopped, {"media-empty"}, JobState::Unknown, {"left-queue-unseen"}},
      {std::nullopt, 0, JobState::Stopped, {"other-error"}, JobState::Unknown, {"left-queue-unseen"}},
      {std::nullopt, 0, JobState::Canceled, {}, JobState::Canceled, {}},
  };
  for (const auto& c : cases) {
    JobStatus last{c.last, c.last_reasons, "m"};
    JobStatus job = job_status_from_windows(c.job, c.printer, 0, last);
    std::string what = std::to_string(c.job.value_or(0xFFFFFFFF)) + "/" + std::to_string(c.printer);
    EXPECT_EQ(job_state_keyword(job.state), job_state_keyword(c.state)) << what;
    EXPECT_EQ(job.reasons, c.reasons) << what;
  }
}

TEST(IppJobStatus, StoppedQueuesAndFinishedJobs) {
  // A disabled queue leaves its jobs pending; they will not print by themselves.
  JobStatus waiting = job_status_from_ipp({ipp::job_pending, {"none"}, "", ipp::printer_stopped, {"paused"}, "Paused"});
  EXPECT_EQ(waiting.state, JobState::Stopped);
  EXPECT_EQ(waiting.reasons, Reasons{"paused"});
  EXPECT_EQ(waiting.message, "Paused");

  JobStatus queued = job_status_from_ipp({ipp::job_pending, {"job-incoming"}, "", ipp::printer_processing, {"none"}, ""});
  EXPECT_EQ(queued.state, JobState::Pending);
  EXPECT_EQ(queued.reasons, Reasons{"job-incoming"});

  JobStatus printing = job_status_from_ipp(
      {ipp::job_processing, {"job-printing"}, "", ipp::printer_processing, {"connecting-to-device"}, "Connecting"});
  EXPECT_EQ(printing.state, JobState::Printing);
  EXPECT_EQ(printing.reasons, (Reasons{"job-printing", "connecting-to-device"}));

  // A finished job keeps its own words only: the printer's are about what came after.
  JobStatus aborted = job_status_from_ipp(
      {ipp::job_aborted, {"aborted-by-system"}, "device gone", ipp::printer_stopped, {"paused"}, "Paused"});
  EXPECT_EQ(aborted.state, JobState::Failed);
  EXPECT_EQ(aborted.reasons, Reasons{"aborted-by-system"});
  EXPECT_EQ(aborted.message, "device gone");

  EXPECT_EQ(job_status_from_ipp({ipp::job_completed, {}, "", ipp::printer_stopped, {"paused"}, ""}).state,
            JobState::Completed);
  EXPECT_EQ(job_status_from_ipp({ipp::job_canceled, {}, "", ipp::printer_idle, {}, ""}).state, JobState::Canceled);
  EXPECT_EQ(job_status_from_ipp({ipp::job_processing_stopped, {}, "", ipp::printer_idle, {}, ""}).state,
            JobState::Stopped);
}

// How jobs end as CUPS reports them (measured on CUPS 2.4): the reasons and message that
// tell why, and the deleted queue whose jobs are canceled or forgotten.
TEST(IppJobStatus, EndsCarryTheirOwnReasonsAndMessage) {
  struct Case {
    std::string what;
    SpoolerJobAttributes view;
    JobState state;
    Reasons reasons;
    std::string message;
  };
  const int gone = 0;
  const Case cases[] = {
      {"aborted for paper",
       {ipp::job_aborted, {"processing-to-stop-point"}, "Out of paper", ipp::printer_idle, {}, "", {"media-empty-error"}},
       JobState::Failed, {"processing-to-stop-point", "media-empty-error"}, "Out of paper"},
      {"canceled, the backend's progress text dropped",
       {ipp::job_canceled, {"job-canceled-by-user"}, "The printer may not exist or is unavailable at this time.",
        ipp::printer_idle, {}, "", {"none"}},
       JobState::Canceled, {"job-canceled-by-user"}, ""},
      {"aborted by a restart", {ipp::job_aborted, {}, "Waiting for printer to finish.", ipp::printer_idle, {}, ""},
       JobState::Failed, {}, ""},
      {"queue deleted under a printing job",
       {ipp::job_canceled, {"job-canceled-by-user"}, "", gone, {}, "", {}, false, true},
       JobState::Canceled, {"job-canceled-by-user", "queue-deleted"}, ""},
      {"queue deleted, job purged", {0, {}, "", gone, {}, "", {}, true, true}, JobState::Canceled,
       {"queue-deleted"}, ""},
      {"job forgotten, queue still there", {0, {}, "", ipp::printer_idle, {}, "", {}, true, false}, JobState::Unknown,
       {"left-queue-unseen"}, ""},
      // The queue could not be asked: the job's own state stands.
      {"queue not answering", {ipp::job_completed, {}, "", gone, {}, ""}, JobState::Completed, {}, ""},
  };
  for (const auto& c : cases) {
    JobStatus status = job_status_from_ipp(c.view);
    EXPECT_EQ(job_state_keyword(status.state), job_state_keyword(c.state)) << c.what;
    EXPECT_EQ(status.reasons, c.reasons) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
  }
}

}  // namespace
