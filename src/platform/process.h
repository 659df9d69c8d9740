// Child processes: run a program found on the search path and wait for its end.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

struct Command {
  std::string program;  // looked up on the search path
  std::vector<std::string> args;
  // Windows builds one command line; a verbatim last argument is appended as it stands
  // (cmd parses the text after "/C" itself). Elsewhere it is an ordinary argument.
  bool last_arg_verbatim = false;
};

struct CapturedRun {
  int exit_code = 0;  // a child killed by signal N reports 128 + N
  std::string out;
  std::string err;
};

// Starts `command` without a console window and with empty standard input, reads standard
// output and error in full while it runs, and waits without a time limit. Fails only when
// the process cannot be created, with the system's error text.
Result<CapturedRun> run_captured(const Command& command);

// Starts `command` without a console window and without redirecting its streams, waits
// without a time limit and gives its exit code.
Result<int> run_and_wait(const Command& command);

// This process's id.
unsigned long current_process_id();

// Ends this whole process at once with `status`; nothing is stopped or flushed first.
[[noreturn]] void exit_process(int status);
