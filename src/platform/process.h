// Child processes: run a program found on the search path and wait for its end.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

struct Command {
  std::string program;  // looked up on the search path
  std::vector<std::string> args;
  // Windows builds one command line; a verbatim last argument is appended as it stands
  // (cmd parses the text after "/C" itself). Elsewhere it is an ordinary argument.
  bool last_arg_verbatim = false;
  // Zero waits for the end however long it takes. Otherwise the child and everything it
  // started are ended once it has run this long, and the run fails with a text naming it.
  std::chrono::milliseconds time_limit{0};
};

struct CapturedRun {
  int exit_code = 0;  // a child killed by signal N reports 128 + N
  std::string out;
  std::string err;
};

// Starts `command` without a console window and with empty standard input, reads standard
// output and error in full while it runs, and waits for its end within its time limit.
// Fails when the process cannot be created, with the system's error text, or when the time
// limit ran out. The child inherits no handle of ours but its standard streams.
Result<CapturedRun> run_captured(const Command& command);

// Starts `command` without a console window and without redirecting its streams, waits
// within its time limit and gives its exit code.
Result<int> run_and_wait(const Command& command);

// The failure text of a run whose time limit ran out, e.g. "powershell 运行超过 20000 ms，已结束".
inline std::string time_limit_text(const Command& command) {
  return command.program + " 运行超过 " + std::to_string(command.time_limit.count()) + " ms，已结束";
}
// This process's id.
unsigned long current_process_id();

// Ends this whole process at once with `status`; nothing is stopped or flushed first.
[[noreturn]] void exit_process(int status);
