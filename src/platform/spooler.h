// The print system's own programming interface: CUPS, in the builds whose printer back-end
// uses it (printer/cups/); Windows builds drive the system's commands instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

// Queue names in the print system's order; empty when there are none or when no print
// server answers within a few seconds.
std::vector<std::string> spooler_printers();

// The print system's default queue, when it names one.
std::optional<std::string> spooler_default_printer();

// Submits `data` unchanged as one raw job called `document_name`. The error carries the
// print system's own text.
Result<> spooler_submit_raw(const std::string& printer, const Bytes& data,
                            const std::string& document_name);
