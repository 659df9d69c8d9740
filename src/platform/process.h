// Child processes: run a program found on the search path and wait for its end.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <utility>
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

// Why a run failed: the system's refusal, with its text, or the time limit, after which the
// child was ended. The words for a run that took too long are the caller's.
struct [[nodiscard]] RunFailure {
  // Implicit, so that every system failure passes out of a run as it is.
  RunFailure(Error system_error) : description(std::move(system_error.description)) {}
  static RunFailure time_limit_reached() {
    RunFailure failure(Error{});
    failure.timed_out = true;
    return failure;
  }

  std::string description;  // the system's text; empty when timed_out
  bool timed_out = false;
};

template <class T>
using RunResult = Expected<T, RunFailure>;

// Starts `command` without a console window and with empty standard input, reads standard
// output and error in full while it runs, and waits for its end within its time limit.
// Fails when the process cannot be created, with the system's error text, or when the time
// limit ran out. The child inherits no handle of ours but its standard streams.
RunResult<CapturedRun> run_captured(const Command& command);

// Starts `command` without a console window and without redirecting its streams, waits
// within its time limit and gives its exit code.
RunResult<int> run_and_wait(const Command& command);
// Ends every child with a time limit that a run waits for now (the agent's own work, such as a
// print's script), with what it started, and lets no new run start: the agent is ending. The
// runs return with a failure. A child without a limit (a viewer handed a file) is left alone.
void end_child_processes();

// This process's id.
unsigned long current_process_id();

// Ends this whole process at once with `status`; nothing is stopped or flushed first.
[[noreturn]] void exit_process(int status);
