// The result of a print job: a success flag and one text for the caller and the log.
#pragma once

#include <string>

struct PrintOutcome {
  bool success = false;
  std::string text;
};
