// The print system's own programming interface, called in the agent's own process: CUPS
// (libcups) on Linux, the Windows spooler (winspool) on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

// The print system's own number for a queued job (CUPS job-id, Windows spooler JobId).
using SpoolerJobId = std::uint32_t;

// Queue names in the print system's order; empty when there are none or when no print
// server answers within a few seconds.
std::vector<std::string> spooler_printers();

// The same, told apart: empty when no print server runs or it has no queues; an error when
// one was reached but did not answer (Windows: when the spooler refused the listing).
// `patient` waits as long as a job's send does (CUPS only: the Windows calls do not time out).
Result<std::vector<std::string>> spooler_printers_checked(bool patient);

// The print system's default queue, when it names one.
std::optional<std::string> spooler_default_printer();

// Submits `data` unchanged as one raw job called `document_name` and gives the job's number
// when the print system tells it. The error carries the print system's own text.
Result<std::optional<SpoolerJobId>> spooler_submit_raw(const std::string& printer, const Bytes& data,
                                                       const std::string& document_name);
