// The installed printers and the system default, from the printer back-end that CMake picks for
// the build (printer/cups/ or printer/windows/).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// Names of the installed printers in the order the system reports them; empty when none
// or when the system cannot be asked.
// A print system that was reached but did not answer is logged (WARN) with its reason.
std::vector<std::string> list_printers();

// For a print job: waits for a slow print system as long as a send does, and gives its
// silence as an error (the reason) rather than as an empty list.
Result<std::vector<std::string>> list_printers_for_job();

// The system's default printer, when it has one.
std::optional<std::string> query_default_printer();

// The same, or why the system could not be asked (a query that hung, a scheduler silent).
Result<std::optional<std::string>> query_default_printer_checked();
