// The real machine behind CommandRunner and FileOps.
#include "printer/host.h"

#include <filesystem>

#include "platform/file.h"
#include "platform/paths.h"

CommandRunner system_command_runner() {
  return {
      [](const Command& command) { return run_captured(command); },
      [](const Command& command) { return run_and_wait(command); },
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
