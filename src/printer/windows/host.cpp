// The real machine behind CommandRunner and FileOps.
#include "printer/windows/host.h"

#include <filesystem>

#include "platform/environment.h"
#include "platform/console_text.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "printer/dispatch_texts.h"

CommandLimits command_limits_from_environment() {
  CommandLimits limits;
  if (auto ms = number_from_environment(LIST_TIMEOUT_VARIABLE)) limits.listing = std::chrono::milliseconds(*ms);
  if (auto ms = number_from_environment(DISPATCH_TIMEOUT_VARIABLE)) limits.dispatch = std::chrono::milliseconds(*ms);
  return limits;
}

std::string time_limit_text(const Command& command) {
  return command.program + " 运行超过 " + std::to_string(command.time_limit.count()) + " ms，已结束";
}

CommandRunner system_command_runner() {
  return {
      [](const Command& command) { return worded_run(run_captured(command), command); },
      [](const Command& command) { return worded_run(run_and_wait(command), command); },
      [](std::string_view bytes) { return console_text_to_utf8(bytes); },
      command_limits_from_environment(),
  };
}

SpoolerCalls system_spooler_calls() {
  return {
      [] { return spooler_printers_checked(SPOOLER_JOB_WAIT); },
      [] { return spooler_default_printer(); },
      [](const std::string& printer, const Bytes& data) {
        return spooler_submit_raw(printer, data, std::string(DOCUMENT_NAME));
      },
  };
}

FileOps system_file_ops() {
  return {
      [](const std::string& file_name) {
        return path_to_utf8(temp_dir() / path_from_utf8(file_name));
      },
      [](const std::string& path, const Bytes& data) {
        return write_whole_file(path_from_utf8(path), as_text(data));
      },
      [](const std::string& path) { remove_file_quietly(path_from_utf8(path)); },
  };
}
