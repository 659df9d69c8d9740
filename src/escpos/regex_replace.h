// The reader's pattern passes: patterns in the spec's syntax run on RE2, replaced left to right.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

// Rewrites a pattern written as Part 3.1 writes it into RE2 syntax with the same meaning:
// \s and \S become the Unicode White_Space class and its complement, \d and \w (and \D, \W
// outside classes) their Unicode classes, and \b after a literal word character, followed by
// a negated class under "*" and then a literal character that the class excludes
// ("<head\b[^>]*>"), becomes an equivalent piece without \b (see regex_replace.cpp).
// Anything else is copied unchanged. Gives nullopt and sets `error` for a \b or \B that
// cannot be rewritten.
std::optional<std::string> translate_pattern(std::string_view pattern, std::string& error);

// One pattern compiled once: its text as the spec writes it, and the RE2 program, or the
// reason it did not compile.
struct Pattern {
  std::string text;
  std::unique_ptr<const re2::RE2> re;  // null when it did not compile
  std::string error;
};

Pattern compile_pattern(std::string_view text);

// Replaces every match of `pattern` (leftmost-first, left to right, non-overlapping; an empty
// match right at the end of the previous match is skipped and the search then goes on one
// character later) with `replacement`, inserted literally. A pattern that did not compile
// logs "正则表达式编译失败: {pattern} — {error}" (WARN, kiv_print_agent::escpos) and leaves
// the text unchanged. The string_view forms compile the pattern on every call.
std::string regex_replace(std::string_view text, const Pattern& pattern, std::string_view replacement);
std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view replacement);

// The same, but each match is replaced by `f` of the text of capture group 1 (of the whole
// match when group 1 took no part).
using GroupReplacer = std::function<std::string(std::string_view)>;
std::string regex_replace_with(std::string_view text, const Pattern& pattern, const GroupReplacer& f);
std::string regex_replace_with(std::string_view text, std::string_view pattern, const GroupReplacer& f);

// In-place forms for the reader's pipeline: `text` is only rewritten when something matched.
// `f` of the in-place "with" form gets the whole match and group 1 (as above).
void replace_in_place(std::string& text, const Pattern& pattern, std::string_view replacement);
using MatchReplacer = std::function<std::string(std::string_view whole, std::string_view group1)>;
void replace_in_place_with(std::string& text, const Pattern& pattern, const MatchReplacer& f);

// Calls `f` with the whole match and group 1 (as above) for every match of the global replace.
using MatchVisitor = std::function<void(std::string_view whole, std::string_view group1)>;
void for_each_match(std::string_view text, const Pattern& pattern, const MatchVisitor& f);

// Capture group 1 of the first match, or nullopt when nothing matches (or the pattern did
// not compile, which is then logged as above).
std::optional<std::string_view> first_group(std::string_view text, const Pattern& pattern);

// Replaces every match of "<[^>]+>" with nothing.
std::string strip_tags(std::string_view text);
void strip_tags_in_place(std::string& text);
