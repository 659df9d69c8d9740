// The displayable text of a caught exception, for the answers and records of a fault.
#pragma once

#include <exception>
#include <string>

inline std::string describe_exception(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}
