// errno turned into the project's error text: the system's message, then " (os error N)".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

inline std::string os_error_text(int code) {
  // A call that failed without setting errno would otherwise be described as a success.
  if (code == 0) return "failed without an error code (os error 0)";
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline std::unexpected<Error> fail_errno(int code = errno) { return fail(os_error_text(code)); }
