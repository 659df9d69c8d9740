// Delivering a finished byte stream to a printer as one raw job; implemented by the printer
// back-end that CMake picks for the build (printer/cups/ or printer/windows/).
#pragma once

#include <string>

#include "base/bytes.h"
#include "printer/print_outcome.h"

// Blocks until the bytes are delivered or every way of delivering them has failed.
PrintOutcome send_raw_to_printer(const std::string& printer_name, const Bytes& data);

// Deletes what dispatches of this process left on disk (a dispatch ended with the agent, its
// child cut off): for the agent's end. Dispatches that still run must be over first.
void remove_dispatch_leftovers();
