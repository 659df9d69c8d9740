// Reading an .ico file's directory, which the logo decoder and the Linux tray both start from.
#include "image/ico_directory.h"

#include <cstddef>

#include "image/little_endian.h"

namespace {
constexpr std::size_t HEADER_SIZE = 6;
constexpr std::size_t ENTRY_SIZE = 16;
}  // namespace

std::optional<std::vector<IcoEntry>> read_ico_directory(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < HEADER_SIZE || read_le16(bytes.data()) != 0 || read_le16(bytes.data() + 2) != 1)
    return std::nullopt;
  const std::size_t count = read_le16(bytes.data() + 4);
  if (bytes.size() < HEADER_SIZE + count * ENTRY_SIZE) return std::nullopt;
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + HEADER_SIZE + i * ENTRY_SIZE;
    IcoEntry entry{.width = e[0] ? e[0] : 256u,
                   .height = e[1] ? e[1] : 256u,
                   .bit_count = read_le16(e + 6),
                   .size = read_le32(e + 8),
                   .offset = read_le32(e + 12)};
    // A picture said to run past the end of the file is left out, not cut.
    if (std::uint64_t{entry.offset} + entry.size > bytes.size()) continue;
    entries.push_back(entry);
  }
  return entries;
}
