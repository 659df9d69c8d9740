// The Windows spooler's raw words on a job and a printer (GetJobW and GetPrinterW at level
// 2); printer/windows/status.h reads them. Implemented in Windows builds only.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

struct WindowsJobBits {
  bool present = false;  // false: the job has left the queue
  std::uint32_t status = 0;
  std::string status_text;  // the port monitor's own words, when it left any
};

// A job no longer in the queue is an answer (present false), not an error.
Result<WindowsJobBits> windows_job_bits(const std::string& printer, std::uint32_t job_id);

struct WindowsPrinterBits {
  std::uint32_t status = 0;
  std::uint32_t attributes = 0;
};

Result<WindowsPrinterBits> windows_printer_bits(const std::string& printer);
