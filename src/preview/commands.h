// The documented layout of ESC/POS commands: how many bytes a command takes, and its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint8_t HT = 0x09, LF = 0x0A, CR = 0x0D, DLE = 0x10, ESC = 0x1B, FS = 0x1C, GS = 0x1D;

struct CommandSpan {
  std::size_t length = 2;   // bytes from the prefix on; may pass the end of the stream
  std::string_view name;    // "ESC t"; empty for a command not in the table
  bool known = false;       // false: the length is the prefix and one byte
};

// The command at `pos`, whose byte is ESC, FS, GS or DLE; `pos + 1` must be in the stream.
CommandSpan command_span(std::span<const std::uint8_t> stream, std::size_t pos);
