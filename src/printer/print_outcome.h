// The result of a print job: a success flag, one text for the caller and the log, and the
// spooler's number for the job when the spooler took it and told it.
#pragma once

#include <optional>
#include <string>

#include "printer/spooler_job_id.h"

struct [[nodiscard]] PrintOutcome {
  bool success = false;
  std::string text;
  // Set only by a delivery through the spooler's programming interface; the command
  // fallbacks (script, share, copy) cannot tell it.
  std::optional<SpoolerJobId> spooler_job = std::nullopt;
};
