// The scans of the reader's patterns that are no simple shape (Scan in pattern_facts.h): each
// finds the match that RE2 finds, from the pattern's backtracking order, or says where it
// cannot tell and leaves the search from there to RE2.
#pragma once

#include <cstddef>
#include <string_view>

#include "regex/pattern_facts.h"

// What a scan found from a position: a match (with group 1, or the whole match for a pattern
// without a group), no match at or after the position, or Unsure: no match starts before
// `begin`, and whether one starts there or later is RE2's to say.
struct ScanResult {
  enum Kind { Found, None, Unsure };
  Kind kind = None;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t group_begin = 0;
  std::size_t group_end = 0;
};

// The next match of `scan`'s pattern that starts at or after `pos`.
ScanResult scan_next(std::string_view text, std::size_t pos, Scan scan);

// The start of the run of White_Space characters that ends at `at`, not before `floor`.
std::size_t start_of_white_space_before(std::string_view text, std::size_t at, std::size_t floor);
// The end of the run of White_Space characters that starts at `at`.
std::size_t end_of_white_space(std::string_view text, std::size_t at);
