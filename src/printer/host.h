// What the command-driven printer algorithms need from the machine; tests hand in fakes.
#pragma once

#include <functional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/process.h"

struct CommandRunner {
  std::function<Result<CapturedRun>(const Command&)> run_captured;
  std::function<Result<int>(const Command&)> run_and_wait;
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

// The running process's own child processes and files.
CommandRunner system_command_runner();
FileOps system_file_ops();
