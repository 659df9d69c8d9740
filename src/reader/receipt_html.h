// Reading a receipt page: the fixed pipeline of replacements that turns HTML into printable lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "regex/matching.h"

// What the printer needs from a page. Lines of `text` are separated by LF; a line that
// starts with U+0001 or U+0003 is centred. Empty `qr_url` / `logo_src` mean absent.
struct ParsedReceipt {
  std::string text;
  std::string qr_url;
  std::string logo_src;
  // The page uses the style or barcode classes: `text` carries their marks (receipt_marks.h).
  bool marked_lines = false;
};

// Never fails; `paper_width` is the number of character columns per printed line.
// `matching` chooses whether the acceleration layer runs; the result is the same either way.
ParsedReceipt parse_receipt_html(std::string_view html, std::uint32_t paper_width,
                                 Matching matching = Matching::Accelerated);

// The same, but gives nothing once the text grows past `max_text_bytes`: separators and
// padded rows let a small page at a wide paper ask for gigabytes of text.
std::optional<ParsedReceipt> parse_receipt_html_within(std::string_view html, std::uint32_t paper_width,
                                                       std::size_t max_text_bytes,
                                                       Matching matching = Matching::Accelerated);

// The reader's entity decoding in one pass: the seven substring replacements in their order
// ("&nbsp;", "&amp;", "&lt;", "&gt;", "&yen;", "&#165;", U+00A5), with the same result as
// running them one after the other.
std::string decode_receipt_entities(std::string_view text);
