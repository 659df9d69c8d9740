// The installed printers and the default printer as Windows reports them: the spooler in
// process first, then PowerShell, then wmic.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printer/windows/host.h"

// PowerShell's Get-Printer names; when it fails or names none, wmic's without its header.
std::vector<std::string> list_printers_via_commands(const CommandRunner& runner);

// The first name PowerShell prints for the printer marked as default, if any.
std::optional<std::string> query_default_printer_via_commands(const CommandRunner& runner);

// The spooler's own list when it gives one that is not empty, else the commands' list.
// `spooler` null: the commands alone.
std::vector<std::string> list_printers_in_order(const SpoolerCalls* spooler, const CommandRunner& runner);

// The same, but an error when a command hit its time limit and nothing was listed: a print
// system that did not answer. Every time limit hit is logged (WARN) with the command and
// the limit.
Result<std::vector<std::string>> list_printers_checked_via_commands(const CommandRunner& runner);
Result<std::vector<std::string>> list_printers_checked_in_order(const SpoolerCalls* spooler,
                                                                const CommandRunner& runner);

// The default as below, or the reason the query failed (not started, time limit, exit code).
Result<std::optional<std::string>> query_default_printer_checked_via_commands(const CommandRunner& runner);
Result<std::optional<std::string>> query_default_printer_checked_in_order(const SpoolerCalls* spooler,
                                                                          const CommandRunner& runner);

// The spooler's default when it names one, else PowerShell's.
std::optional<std::string> query_default_printer_in_order(const SpoolerCalls* spooler,
                                                          const CommandRunner& runner);
