// Raw delivery on Windows: the spooler in process, then the spooler script, then the
// printer's local share, then cmd's copy.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "printer/windows/host.h"
#include "printer/print_outcome.h"

// True when `name` can stand as one share name in "\\localhost\<name>" and inside a quoted
// cmd argument: not empty, no \ / : " % and no control character.
bool is_share_safe_name(std::string_view name);

// Temporary file names of one dispatch: the process id, then a number unique to the
// dispatch, so that overlapping dispatches never share a file.
struct DispatchFiles {
  std::string spool_file;  // kiv_rcpt_spool_<pid>_<n>.bin
  std::string copy_file;   // kiv_rcpt_<pid>_<n>.bin
};
DispatchFiles dispatch_file_names(unsigned long process_id, unsigned long long number);

// Tries the three ways in order and gives the first success (the script's with the job
// number it printed), or the failure text that names the printer. A script that wrote every
// byte but could not end the document (status 3) ends the chain: the job may print, so the
// outcome is the unconfirmed failure and nothing else is tried. Temporary files are deleted
// whatever happens.
PrintOutcome send_raw_via_commands(const std::string& printer_name, const Bytes& data,
                                   const CommandRunner& runner, const FileOps& files);

// Deletes the temporary files of the dispatches of `process_id` still under way here (their
// children were ended with the agent).
void remove_dispatch_files_of(unsigned long process_id, const FileOps& files);

// The spooler in process first (skipped when `spooler` is null): its success carries the
// job's number; its failure is logged (WARN) and the three ways above follow, unless every
// byte was written and only EndDocPrinter failed, which ends the chain as above.
PrintOutcome send_raw_in_order(const std::string& printer_name, const Bytes& data, const SpoolerCalls* spooler,
                               const CommandRunner& runner, const FileOps& files);
