// The receipt classes beyond the house convention: rp-bold, rp-large, rp-wide and rp-tall
// mark the lines of their element, rp-barcode turns its element into a barcode line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Style bits of a mark: '@' plus them is the letter after U+0004. Large is wide and tall.
inline constexpr std::uint8_t STYLE_BOLD_BIT = 1, STYLE_WIDE_BIT = 2, STYLE_TALL_BIT = 4;

// Puts U+0004 and the style letter after the opening tag of each styled p, div or h1-h6 and
// after each block tag inside it, and replaces each rp-barcode element by a line of U+0005
// and "type,height,text," and its content in hex. Runs only when the page has such an element
// (a styled tr included); then it first removes every U+0004 and U+0005 the page itself holds,
// and answers true. Otherwise the body stays as it is and the answer is false.
bool mark_styled_elements(std::string& body);

// The style bits of a table row from its whole match (its opening tag's class).
std::uint8_t row_style(std::string_view row);
// Whether some row of `text` may have style bits: false when the style classes' prefix is
// nowhere in it, and then no row need be asked.
bool rows_may_be_styled(std::string_view text);

// U+0004 and the letter for `style`.
void append_style_mark(std::string& out, std::uint8_t style);
