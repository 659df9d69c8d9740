// What the command-driven printer algorithms need from the machine; tests hand in fakes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/process.h"
#include "printer/spooler.h"

// How long the printer commands may run before they are ended and count as failed.
struct CommandLimits {
  std::chrono::milliseconds listing{20'000};   // PowerShell's two queries and wmic
  std::chrono::milliseconds dispatch{60'000};  // the spooler script and cmd's copy
};
inline constexpr const char* LIST_TIMEOUT_VARIABLE = "KIV_LIST_TIMEOUT_MS";
inline constexpr const char* DISPATCH_TIMEOUT_VARIABLE = "KIV_DISPATCH_TIMEOUT_MS";

// The defaults with the environment's overrides (whole milliseconds above zero).
CommandLimits command_limits_from_environment();

// The failure text of a command whose time limit ran out, e.g.
// "powershell 运行超过 20000 ms，已结束".
std::string time_limit_text(const Command& command);

// `run` as the algorithms read it: a run that its time limit ended fails with
// time_limit_text, any other failure with the system's text.
template <class T>
Result<T> worded_run(RunResult<T> run, const Command& command) {
  if (run) return std::move(*run);
  if (run.error().timed_out) return fail(time_limit_text(command));
  return fail(std::move(run.error().description));
}

struct CommandRunner {
  std::function<Result<CapturedRun>(const Command&)> run_captured;
  std::function<Result<int>(const Command&)> run_and_wait;
  // Output in the console's code page, as UTF-8 (see command_output_text).
  std::function<std::string(std::string_view)> console_to_utf8;
  CommandLimits limits = {};
};

// The spooler's programming interface in the agent's own process, tried before the commands.
struct SpoolerCalls {
  std::function<Result<std::vector<std::string>>()> printers;
  std::function<std::optional<std::string>()> default_printer;
  std::function<Expected<std::optional<SpoolerJobId>, SubmitFailure>(const std::string& printer, const Bytes& data)>
      submit_raw;
};

// Paths are UTF-8 texts, as they appear inside the scripts and commands built from them.
struct FileOps {
  // The path of `file_name` in the user's folder for temporary files.
  std::function<std::string(const std::string& file_name)> temp_path;
  // Creates or truncates `path` and writes all of `data`.
  std::function<Result<>(const std::string& path, const Bytes& data)> write_file;
  // Deletes `path`; a failure is ignored.
  std::function<void(const std::string& path)> remove_file;
};

// The running process's own child processes (limits from the environment), files and
// spooler.
CommandRunner system_command_runner();
FileOps system_file_ops();
SpoolerCalls system_spooler_calls();
