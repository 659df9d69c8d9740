// The result of a print job: a success flag, one text for the caller and the log, and the
// job's number at the spooler when the spooler took it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PrintOutcome {
  bool success = false;
  std::string text;
  // None for the ways of delivering that pass no spooler (a share, a copy).
  std::optional<std::uint32_t> spooler_job = std::nullopt;
};
