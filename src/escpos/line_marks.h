// The marks the reader puts at the start of a styled element's lines and of a barcode's line,
// read back: U+0004 and a style letter, U+0005 and the barcode's fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "escpos/barcode.h"

// Style letters are '@' plus these bits; large is wide and tall.
inline constexpr std::uint8_t STYLE_BOLD = 1, STYLE_WIDE = 2, STYLE_TALL = 4;
inline constexpr char STYLE_MARK = '\x04', BARCODE_MARK = '\x05';

constexpr bool is_line_mark(char c) { return c == STYLE_MARK || c == BARCODE_MARK; }

struct LineMarks {
  bool centred = false;      // a centring mark came with the style
  std::uint8_t style = 0;    // STYLE_* bits
  std::string_view rest;     // the line after its marks
  bool barcode = false;
  BarcodeRequest barcode_request;
};

// The marks at the start of `piece` (a centring mark and a style in either order, or a
// barcode); nothing when it has no style or barcode mark.
std::optional<LineMarks> read_line_marks(std::string_view piece);

// `text` without the marks in it: U+0004 with its style letter, and U+0005.
std::string without_line_marks(std::string_view text);

// ESC E 1 for bold; GS ! and FS ! (for the double-byte characters) for the size.
void append_style_on(Bytes& out, std::uint8_t style);
// ESC E 0 and GS ! 0, FS ! 0 for what append_style_on set.
void append_style_off(Bytes& out, std::uint8_t style);
