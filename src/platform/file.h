// File access the agent needs beyond <fstream>: shared append, capped regular-file reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// The path a UTF-8 text names. Every text that becomes a path goes through here, because a
// narrow string is read in the native encoding, which on some systems is not UTF-8.
std::filesystem::path path_from_utf8(std::string_view utf8);
// The other way: `path` as UTF-8, whatever the native encoding.
std::string path_to_utf8(const std::filesystem::path& path);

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
  // Writes `data` as one record at the file's end in one system call. When only a part fits
  // (a full disk), the file is cut back to where the record began and the call fails: a
  // reader never meets a torn record. Gives the bytes that stay, all of `data`, or fewer
  // only when the cut failed too and the file ends inside the record.
  Result<std::size_t> append_record(std::string_view data);
  // False when the file was deleted or `path` now names another file (it was replaced).
  bool is_named_by(const std::filesystem::path& path) const;
  // Returns once what was written is on the disk (fdatasync, FlushFileBuffers).
  Result<> sync();

 private:
  std::unique_ptr<Handle> handle_;
};

// The failure of a record that did not fit and was taken out again.
inline std::string short_write_text(std::size_t written, std::size_t size) {
  return "short write (disk full?): " + std::to_string(written) + " of " + std::to_string(size) +
         " bytes, taken out again";
}

// Opens (creating when missing) `path` for appending with full sharing.
Result<AppendFile> open_append_shared(const std::filesystem::path& path);

// Reads the whole of `path`, which must be a regular file (checked on the opened
// file) of at most `max_bytes` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates or truncates `path` and writes `data` to it.
Result<> write_whole_file(const std::filesystem::path& path, std::string_view data);

// Replaces `path` with a file holding `data`, or leaves the old one whole: the data goes to a
// temporary file in the same folder, reaches the disk, and is renamed over `path`; then the
// folder's entry is flushed too. A crash at any point leaves the old file or the new one.
Result<> replace_file_atomically(const std::filesystem::path& path, std::string_view data);

// Deletes `path`; a failure is ignored (temporary files).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// Standard input and output carry bytes unchanged (Windows' C runtime would turn LF into
// CR LF and stop reading at ^Z).
void use_binary_standard_streams();
