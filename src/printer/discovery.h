// The installed printers, the system default, and the choice of one when the caller names none.
// The first two belong to the printer back-end that CMake picks for the build.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Names of the installed printers in the order the system reports them; empty when none
// or when the system cannot be asked.
std::vector<std::string> list_printers();

// The system's default printer, when it has one.
std::optional<std::string> query_default_printer();

// Picks one of `printers` (non-empty) and logs which rule chose it.
std::string select_printer(const std::vector<std::string>& printers);
