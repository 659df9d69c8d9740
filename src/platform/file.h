// File access the agent needs beyond <fstream>: shared append, capped regular-file reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// A file opened for appending that other programs may read, write and delete meanwhile.
class AppendFile {
 public:
  struct Handle;
  explicit AppendFile(std::unique_ptr<Handle> handle);
  AppendFile(AppendFile&&) noexcept;
  AppendFile& operator=(AppendFile&&) noexcept;
  ~AppendFile();

  // Writes `data` at the file's end in one system call.
  Result<> write(std::string_view data);

 private:
  std::unique_ptr<Handle> handle_;
};

// Opens (creating when missing) `path` for appending with full sharing.
Result<AppendFile> open_append_shared(const std::filesystem::path& path);

// Reads the whole of `path`, which must be a regular file (checked on the opened
// file) of at most `max_bytes` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates or truncates `path` and writes `data` to it.
Result<> write_whole_file(const std::filesystem::path& path, std::string_view data);

// Deletes `path`; a failure is ignored (temporary files).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// The path a UTF-8 text names, whatever the system's own encoding of paths (Windows would read
// a narrow string in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);
