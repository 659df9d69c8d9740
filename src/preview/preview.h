// An ESC/POS stream drawn as a 203 dpi thermal head prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "preview/paper.h"

inline constexpr std::uint32_t MIN_PRINT_DOTS = 12, MAX_PRINT_DOTS = 12'000;
inline constexpr std::uint32_t MAX_PAPER_HEIGHT = 200'000;  // about 25 m at 203 dpi
inline constexpr std::uint32_t DEFAULT_LINE_PITCH = 30;

// Print width for a paper width in characters: 12 dots a character, within the bounds
// above (384 for 32 characters, 576 for 48).
std::uint32_t print_dots_for_width(std::uint32_t characters);

struct PreviewOptions {
  std::uint32_t dots = 384;
  std::uint32_t max_height = MAX_PAPER_HEIGHT;
  std::uint32_t line_pitch = DEFAULT_LINE_PITCH;  // what ESC @ and ESC 2 restore
  std::size_t max_listed = 1000;                  // skipped commands listed; the rest are counted
};

// A command or byte the drawing could not show as the printer would.
struct SkippedCommand {
  std::size_t offset = 0;
  Bytes bytes;                 // its first bytes, at most 16
  std::size_t length = 0;      // all of its bytes
  std::string_view what;       // the mnemonic ("ESC t") or what was wrong
};

struct Drawing {
  Paper paper;
  std::vector<SkippedCommand> skipped;
  std::size_t unlisted = 0;  // skipped beyond PreviewOptions::max_listed
};

// Never fails: whatever the stream holds, the paper shows what could be drawn of it.
Drawing draw_stream(std::span<const std::uint8_t> stream, const PreviewOptions& options = {});

// One line: "offset 12: 1B 74 00 ESC t".
std::string describe(const SkippedCommand& skipped);
