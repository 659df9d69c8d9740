// errno turned into the project's error text: the system's message, then " (os error N)".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/os_error_text.h"

inline std::string os_error_text(int code) {
  return describe_os_error(std::strerror(code), code);
}

inline std::unexpected<Error> fail_errno(int code = errno) { return fail(os_error_text(code)); }
