// The directory of an .ico file: where each of its pictures lies and what it claims to be.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct IcoEntry {
  std::uint32_t width = 0;  // 1 to 256: the file's 0 stands for 256
  std::uint32_t height = 0;
  std::uint32_t bit_count = 0;
  std::uint32_t size = 0;    // bytes of the picture
  std::uint32_t offset = 0;  // from the start of the file
};

// The entries whose pictures lie wholly inside the file, in the file's order; nothing when
// the bytes are not an icon file (reserved 0, type 1) or the directory itself is cut short.
std::optional<std::vector<IcoEntry>> read_ico_directory(std::span<const std::uint8_t> bytes);
