// The reader's pattern passes: Perl-style patterns run on RE2, replaced left to right.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "regex/matching.h"
#include "regex/pattern_facts.h"

// A callable borrowed for the length of one call (no copy, no allocation).
template <typename Signature>
class FunctionRef;
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
  FunctionRef(const F& f)  // NOLINT: converts from any callable, as std::function does
      : object_(&f), call_([](const void* o, Args... args) -> R { return (*static_cast<const F*>(o))(args...); }) {}
  R operator()(Args... args) const { return call_(object_, args...); }

 private:
  const void* object_;
  R (*call_)(const void*, Args...);
};

// Rewrites a Perl-style pattern of the reader into RE2 syntax with the same meaning:
// \s and \S become the Unicode White_Space class and its complement, \d and \w (and \D, \W
// outside classes) their Unicode classes, and \b after a literal word character, followed by
// a negated class under "*" and then a literal character that the class excludes
// ("<head\b[^>]*>"), becomes an equivalent piece without \b (see pattern_translate.cpp).
// Anything else is copied unchanged. Gives nullopt and sets `error` for a \b or \B that
// cannot be rewritten.
std::optional<std::string> translate_pattern(std::string_view pattern, std::string& error);

// One pattern read once: its text as the reader writes it, its RE2 program, compiled on first
// use (once, whichever thread asks), and the facts that let the match loop skip work without
// changing any result (none under Matching::Re2Only; regex_replace.cpp tells how each is used).
// A pattern that the acceleration layer matches by itself never needs its program.
struct Pattern {
  std::string text;
  PatternFacts facts;
  std::optional<std::string> translated;  // the RE2 form of `text`, if it has one
  std::string translation_error;          // why it has none
  struct Engine;
  std::shared_ptr<Engine> engine_state;

  // The RE2 program, or null when the pattern does not compile.
  const re2::RE2* engine() const;
  // Why it does not compile (empty when it does); compiles it to find out.
  std::string error() const;
};

Pattern compile_pattern(std::string_view text, Matching matching = Matching::Accelerated);

// Replaces every match of `pattern` (leftmost-first, left to right, non-overlapping; an empty
// match right at the end of the previous match is skipped and the search then goes on one
// character later) with `replacement`, inserted literally. A pattern that did not compile
// logs "正则表达式编译失败: {pattern} — {error}" (WARN, kiv_print_agent::escpos) and leaves
// the text unchanged. The string_view forms compile the pattern on every call.
std::string regex_replace(std::string_view text, const Pattern& pattern, std::string_view replacement);
std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view replacement);

// The same, but each match is replaced by `f` of the text of capture group 1 (of the whole
// match when group 1 took no part).
using GroupReplacer = FunctionRef<std::string(std::string_view)>;
std::string regex_replace_with(std::string_view text, const Pattern& pattern, GroupReplacer f);
std::string regex_replace_with(std::string_view text, std::string_view pattern, GroupReplacer f);

// In-place forms for the reader's pipeline: `text` is only rewritten when something matched,
// into `scratch` when given (which then holds the old text: passes can take turns with two
// buffers instead of allocating). `f` of the "with" form gets the whole match and group 1.
void replace_in_place(std::string& text, const Pattern& pattern, std::string_view replacement,
                      std::string* scratch = nullptr);
// The replaced text of `text` into `out`; false (and `out` untouched) when nothing matched or
// the pattern did not compile (which is logged as above).
bool replace_into(std::string_view text, const Pattern& pattern, std::string_view replacement, std::string& out);
using MatchReplacer = FunctionRef<std::string(std::string_view whole, std::string_view group1)>;
void replace_in_place_with(std::string& text, const Pattern& pattern, MatchReplacer f,
                           std::string* scratch = nullptr);

// The same, where `f` appends the replacement to the text being built (no string of its own).
using MatchAppender = FunctionRef<void(std::string& out, std::string_view whole, std::string_view group1)>;
void replace_in_place_appending(std::string& text, const Pattern& pattern, MatchAppender f,
                                std::string* scratch = nullptr);

// Calls `f` with the whole match and group 1 (as above) for every match of the global replace.
using MatchVisitor = FunctionRef<void(std::string_view whole, std::string_view group1)>;
void for_each_match(std::string_view text, const Pattern& pattern, MatchVisitor f);

// for_each_match for the loops over the few matches of a short text (a table row's cells):
// with the acceleration layer, an Element pattern without \b whose group 1 is its content
// (pattern_facts.h) is matched here, inline, and `f` called directly; any other pattern goes
// through for_each_match. A match ends after its CLOSE, where the next search starts, and an
// OPEN without a '>' or a CLOSE after it ends the matches.
template <typename F>
void for_each_match_inline(std::string_view text, const Pattern& pattern, F&& f) {
  const PatternFacts& e = pattern.facts;
  if (!pattern.translated || e.scan != Scan::None || e.shape != Shape::Element || e.boundary || !e.group) {
    for_each_match(text, pattern, f);
    return;
  }
  for (std::size_t pos = 0;;) {
    const std::optional<std::size_t> begin = find_literal(text, pos, e.open);
    if (!begin) return;
    const std::size_t open_end = tag_end_from(text, *begin + *literal_at(text, *begin, e.open));
    if (open_end == std::string_view::npos) return;
    const std::optional<std::size_t> close = find_literal(text, open_end + 1, e.close);
    if (!close) return;
    pos = *close + *literal_at(text, *close, e.close);
    f(text.substr(*begin, pos - *begin), text.substr(open_end + 1, *close - open_end - 1));
  }
}

// Capture group 1 of the first match, or nullopt when nothing matches (or the pattern did
// not compile, which is then logged as above).
std::optional<std::string_view> first_group(std::string_view text, const Pattern& pattern);

// Replaces every match of "<[^>]+>" with nothing (by a scan of its own that finds the same
// matches as the pattern; the tests compare it with RE2).
std::string strip_tags(std::string_view text);
void strip_tags_in_place(std::string& text, std::string* scratch = nullptr);
