// The print system's own programming interface, called in the agent's own process: CUPS
// (libcups) on Linux, the Windows spooler (winspool) on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "printer/spooler_job_id.h"

// How long the print system may take over each answer (CUPS only: the Windows calls do not
// time out). A look at the queues is kept short; a job's send, and the listing that picks
// its printer, wait longer. The limit bounds each wait, not a whole transfer.
inline constexpr std::chrono::milliseconds SPOOLER_QUERY_WAIT{2000};
inline constexpr std::chrono::milliseconds SPOOLER_JOB_WAIT{10000};

// Loads what the print system's interface needs, at start, so that a missing library (libcups)
// is logged (ERROR) once then rather than at the first print.
void prepare_spooler();

// Queue names in the print system's order: empty when no print server runs or it has no
// queues; an error when one was reached but did not answer within `answer_wait` (Windows:
// when the spooler refused the listing).
Result<std::vector<std::string>> spooler_printers_checked(std::chrono::milliseconds answer_wait);

// The print system's default queue, when it names one.
std::optional<std::string> spooler_default_printer();

// The same, or why it could not be asked (CUPS: a scheduler that did not answer in time).
Result<std::optional<std::string>> spooler_default_printer_checked();

// How far a job that was not delivered got: refused with nothing of it left in the print
// system; a print system that took the connection and then did not answer; or every byte
// written and the document's end not confirmed, so that it may still print.
enum class SubmitFault { Refused, Silent, Unconfirmed };
struct SubmitFailure {
  SubmitFault fault = SubmitFault::Refused;
  std::string description;  // the print system's own text
};

// Submits `data` unchanged as one raw job called `document_name` and gives the job's number
// when the print system tells it.
Expected<std::optional<SpoolerJobId>, SubmitFailure> spooler_submit_raw(const std::string& printer, const Bytes& data,
                                                                        const std::string& document_name);

// A job as the print system describes it, with its printer as it is now. The states are
// IPP's numbers: job 3 pending ... 9 completed; printer 3 idle, 4 processing, 5 stopped.
struct SpoolerJobAttributes {
  int job_state = 0;
  std::vector<std::string> job_reasons;
  std::string job_message;  // job-printer-state-message
  int printer_state = 0;    // 0 when the queue could not be asked
  std::vector<std::string> printer_reasons;
  std::string printer_message;
  std::vector<std::string> job_printer_reasons;  // the printer's reasons as the job last saw them
  bool job_missing = false;                      // the print system no longer knows the job
  bool printer_gone = false;                     // the job's queue no longer exists
};

// Also answers for finished jobs, as long as the print system keeps them in its history.
Result<SpoolerJobAttributes> spooler_job_attributes(const std::string& printer, SpoolerJobId job_id);

struct SpoolerPrinterAttributes {
  std::string name;
  int state = 0;
  std::vector<std::string> reasons;
  std::string message;
  bool accepting = true;
};

// Every queue with its state, in the order of spooler_printers_checked().
Result<std::vector<SpoolerPrinterAttributes>> spooler_printer_attributes();
