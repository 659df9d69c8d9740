// The part of file access above the system calls: a plain write is one appended record.
#include "platform/file.h"

Result<> AppendFile::write(std::string_view data) {
  auto kept = append_record(data);
  if (!kept) return std::unexpected(kept.error());
  if (*kept != data.size()) return fail("short write, and the torn record could not be taken out");
  return {};
}
