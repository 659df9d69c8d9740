// The result of a print job: a success flag, one text for the caller and the log, and the
// spooler's number for the job when the spooler took it and told it.
#pragma once

#include <optional>
#include <string>

#include "printer/spooler_job_id.h"

struct [[nodiscard]] PrintOutcome {
  bool success = false;
  std::string text;
  // Set by a delivery through the spooler (in process, or the script that prints the job's
  // number); the share and the copy cannot tell it.
  std::optional<SpoolerJobId> spooler_job = std::nullopt;
  // A failure after every byte reached the spooler, which then did not confirm the job: it
  // may print, so nothing is sent again and nobody is told that it failed for sure.
  bool unconfirmed = false;
};
