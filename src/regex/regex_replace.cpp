// RE2 behind the reader's replace passes: compiling, the match loop, the WARN (the pattern
// translation is in pattern_translate.cpp). The loop is where the acceleration layer speeds
// the passes up (about 3x on a receipt page, bench/render shows both figures), and each use of
// a fact below follows from what the fact states, so no match changes; the randomised tests
// and the fuzz target confirm it by running every reader pattern with and without the facts.
// - shape: the matches of the simple shapes are found by substring searches; the pattern's
//   RE2 program is not compiled for them (a shape is made of literals, [^>], \s, \b after a
//   word character and (.*?), which RE2 always accepts), except when a \b meets a non-ASCII
//   character: RE2 then searches from there.
// - scan: the reader's other patterns have scans of their own (pattern_scans.cpp), which leave
//   a search to RE2 only where the answer hangs on the rest of the text.
// - prefix: every match starts with it. The leftmost-first match from a position is the
//   anchored match at the first position from there where one exists, so the loop tries
//   anchored matches where the prefix occurs, which spares RE2's backward pass. After a
//   failed anchored try the next match is found by an ordinary search (from the next prefix
//   occurrence), and a pass whose failures outrun its matches keeps to ordinary searches.
// - required: a text without it (after the search position) has no match.
// - line_literal: for "(?m)^\s*LIT" the ordinary search may start at the White_Space run
//   before the next LIT, since everything between a match's start and its LIT is White_Space.
#include "regex/regex_replace.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

#include "base/log.h"
#include "base/utf8.h"
#include "regex/pattern_scans.h"

namespace {

using Groups = re2::StringPiece[2];

// Failed anchored tries a pass tolerates beyond its number of matches before it keeps to
// ordinary searches.
constexpr std::size_t SPARE_ANCHORED_FAILURES = 8;

struct Match {
  std::size_t begin;
  std::size_t end;
  std::string_view group1;  // the whole match when group 1 is not asked for or took no part
};

// Whether NamedTag's X?(W1|W2|...) matches at `at`: X? is greedy, but without a name after
// X the pattern tries a name right at `at`.
bool named_tag_at(std::string_view text, std::size_t at, const PatternFacts& f) {
  const auto named = [&](std::size_t from) {
    return std::any_of(f.names.begin(), f.names.end(), [&](const Literal& n) { return literal_at(text, from, n).has_value(); });
  };
  const std::optional<std::size_t> x = literal_at(text, at, f.optional);
  return (x && named(at + *x)) || named(at);
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Element's \b after OPEN (which ends in an ASCII word character) at `end`: true or false, or
// nullopt before a non-ASCII character, whose word class is RE2's to tell.
std::optional<bool> boundary_at(std::string_view text, std::size_t end) {
  if (end >= text.size()) return true;
  if (!is_ascii(text[end])) return std::nullopt;
  return !is_ascii_word(text[end]);
}

// OPEN{n,}: the first OPEN from `pos` that n OPENs in a row start, and all of them.
ScanResult next_repeat(std::string_view text, const PatternFacts& f, std::size_t pos) {
  for (std::optional<std::size_t> begin = find_literal(text, pos, f.candidate); begin;
       begin = find_literal(text, *begin + 1, f.candidate)) {
    std::size_t end = *begin;
    std::size_t count = 0;
    while (const std::optional<std::size_t> n = literal_at(text, end, f.open)) {
      end += *n;
      ++count;
    }
    if (count >= f.repeat_min) return {ScanResult::Found, *begin, end, *begin, end};
  }
  return {};
}

// The next match of a pattern of one of the shapes of pattern_facts.h from `pos`, by
// substring searches. The first candidate (for NamedTag: where a name follows; for Element
// with \b: where the boundary holds) either matches or no later one can: a later OPEN ends
// later, so its first '>' and the CLOSE after it come no earlier.
ScanResult next_shape_match(std::string_view text, const PatternFacts& f, std::size_t pos) {
  if (f.shape == Shape::Repeat) return next_repeat(text, f, pos);
  const Literal& start = f.shape == Shape::NamedTag ? f.candidate : f.open;
  std::optional<std::size_t> begin = find_literal(text, pos, start);
  std::size_t end = 0;
  for (; begin; begin = find_literal(text, *begin + 1, start)) {
    end = *begin + *literal_at(text, *begin, f.open);
    if (f.shape == Shape::NamedTag && !named_tag_at(text, end, f)) continue;
    if (f.boundary) {
      const std::optional<bool> holds = boundary_at(text, end);
      if (!holds) return {ScanResult::Unsure, *begin, 0, 0, 0};
      if (!*holds) continue;
    }
    break;
  }
  if (!begin) return {};
  if (f.shape == Shape::Spaced) {
    end = end_of_white_space(text, end);
    return {ScanResult::Found, *begin, end, *begin, end};
  }
  const std::size_t open_end = tag_end_from(text, end);
  if (open_end == std::string_view::npos) return {};
  if (f.shape == Shape::NamedTag || f.shape == Shape::Tag) {  // no name holds '>': the first '>' after OPEN ends it
    return {ScanResult::Found, *begin, open_end + 1, *begin, open_end + 1};
  }
  const std::optional<std::size_t> close = find_literal(text, open_end + 1, f.close);
  if (!close) return {};
  end = *close + *literal_at(text, *close, f.close);
  if (f.group) return {ScanResult::Found, *begin, end, open_end + 1, *close};
  return {ScanResult::Found, *begin, end, *begin, end};
}

// The matches of a global leftmost-first replace by RE2, one at a time: after an empty match
// the search goes on one character later, and an empty match right at the end of the previous
// match is skipped (as in Rust's regex crate, whose semantics the patterns were written for).
class Re2Matches {
 public:
  Re2Matches(std::string_view text, const re2::RE2& re, const PatternFacts& facts, bool want_group,
             std::size_t from = 0)
      : text_(text), input_(text.data(), text.size()), re_(re), f_(facts),
        with_group_(want_group && re_.NumberOfCapturingGroups() >= 1), anchored_(!f_.prefix.empty()), pos_(from) {}

  std::optional<Match> next() {
    while (pos_ <= text_.size()) {
      const std::optional<std::size_t> from = search_start();
      if (!from) return std::nullopt;
      const Try result = try_match(*from);
      if (result == Try::Done) return std::nullopt;
      if (result == Try::Retry) continue;
      const std::size_t begin = static_cast<std::size_t>(groups_[0].data() - input_.data());
      const std::size_t end = begin + groups_[0].size();
      const bool skipped = begin == end && have_last_ && last_end_ == end;
      pos_ = begin < end ? end : after_empty(end);
      if (skipped) continue;
      have_last_ = true;
      last_end_ = end;
      return Match{begin, end, group1(begin, end)};
    }
    return std::nullopt;
  }

 private:
  enum class Try { Matched, Retry, Done };

  // Where the next search starts, by the prefix and the line literal; nullopt: no match left.
  std::optional<std::size_t> search_start() {
    std::size_t from = pos_;
    if (!f_.prefix.empty()) {
      const std::optional<std::size_t> at = find_literal(text_, pos_, f_.prefix);
      if (!at) return std::nullopt;
      from = *at;
    }
    if (search_once_ && !f_.required.empty() && !find_literal(text_, from, f_.required)) return std::nullopt;
    if (!f_.line_literal.empty() && (!anchored_ || search_once_)) {
      const std::optional<std::size_t> at = find_literal(text_, pos_, f_.line_literal);
      if (!at) return std::nullopt;
      from = std::max(from, start_of_white_space_before(text_, *at, pos_));
    }
    return from;
  }

  // An anchored try at `from`, or (without a prefix, or once after a failed try) a search.
  Try try_match(std::size_t from) {
    if (anchored_ && !search_once_) {
      if (re_.Match(input_, from, text_.size(), re2::RE2::ANCHOR_START, groups_, 1)) return found();
      if (++failures_ > matches_ + SPARE_ANCHORED_FAILURES) anchored_ = false;
      search_once_ = true;
      pos_ = from + 1;
      return Try::Retry;
    }
    if (!re_.Match(input_, from, text_.size(), re2::RE2::UNANCHORED, groups_, 1)) return Try::Done;
    return found();
  }

  Try found() {
    search_once_ = false;
    ++matches_;
    return Try::Matched;
  }

  // One character past an empty match at `end` (past the end of the text at its end).
  std::size_t after_empty(std::size_t end) const {
    if (end >= text_.size()) return text_.size() + 1;
    decode_utf8(text_, end);
    return end;
  }

  // Group 1 is asked for on the match alone: RE2's submatch engines then run over the match
  // only, never over the rest of the text.
  std::string_view group1(std::size_t begin, std::size_t end) {
    const std::string_view whole = text_.substr(begin, end - begin);
    if (!with_group_ || !re_.Match(input_, begin, end, re2::RE2::ANCHOR_BOTH, groups_, 2) || groups_[1].data() == nullptr) {
      return whole;
    }
    return std::string_view(groups_[1].data(), groups_[1].size());
  }

  std::string_view text_;
  re2::StringPiece input_;
  const re2::RE2& re_;
  const PatternFacts& f_;
  bool with_group_;
  bool anchored_;
  bool search_once_ = false;  // after a failed anchored try: one ordinary search
  std::size_t pos_;
  std::size_t failures_ = 0;
  std::size_t matches_ = 0;
  bool have_last_ = false;
  std::size_t last_end_ = 0;
  Groups groups_;
};

// The facts with no search left to RE2's own loop: a scan's unsure starts go to RE2 alone.
const PatternFacts& no_facts() {
  static const PatternFacts none;
  return none;
}

// Whether the acceleration layer finds this pattern's matches (with group 1 when asked for)
// without RE2's match loop.
bool found_without_loop(const Pattern& p, bool want_group) {
  const PatternFacts& f = p.facts;
  return f.scan != Scan::None || (f.shape != Shape::None && (!want_group || !f.captures || f.group));
}

// The next match from `pos` by a scan or a shape, RE2 searching where they are unsure. They
// never give an empty match (each holds a literal), so the rules for empty matches do not
// arise here.
std::optional<Match> next_accelerated(std::string_view text, const Pattern& p, bool want_group, std::size_t pos) {
  const PatternFacts& f = p.facts;
  const ScanResult r = f.scan != Scan::None ? scan_next(text, pos, f.scan) : next_shape_match(text, f, pos);
  if (r.kind == ScanResult::None) return std::nullopt;
  if (r.kind == ScanResult::Found) return Match{r.begin, r.end, text.substr(r.group_begin, r.group_end - r.group_begin)};
  const re2::RE2* re = p.engine();
  if (re == nullptr) return std::nullopt;
  return Re2Matches(text, *re, no_facts(), want_group, r.begin).next();
}

// visit_matches for an Element without \b, the reader's most frequent shape (rows, cells):
// next_shape_match's steps in one loop. A match ends after its CLOSE, where the next search
// starts, and an OPEN without a '>' or a CLOSE after it ends the matches. (for_each_match_inline
// takes the same steps for callers of short texts; one loop for both measured slower in both.)
template <typename OnMatch>
void visit_elements(std::string_view text, const PatternFacts& f, OnMatch&& on_match) {
  for (std::size_t pos = 0;;) {
    const std::optional<std::size_t> begin = find_literal(text, pos, f.open);
    if (!begin) return;
    const std::size_t open_end = tag_end_from(text, *begin + *literal_at(text, *begin, f.open));
    if (open_end == std::string_view::npos) return;
    const std::optional<std::size_t> close = find_literal(text, open_end + 1, f.close);
    if (!close) return;
    pos = *close + *literal_at(text, *close, f.close);
    const std::size_t group_begin = f.group ? open_end + 1 : *begin, group_end = f.group ? *close : pos;
    on_match(Match{*begin, pos, text.substr(group_begin, group_end - group_begin)});
  }
}

// Calls on_match(Match) for every match of the global replace.
template <typename OnMatch>
void visit_matches(std::string_view text, const Pattern& p, bool want_group, OnMatch&& on_match) {
  const PatternFacts& f = p.facts;
  if (f.scan == Scan::None && f.shape == Shape::Element && !f.boundary && found_without_loop(p, want_group)) {
    visit_elements(text, f, on_match);
    return;
  }
  if (found_without_loop(p, want_group)) {
    for (std::size_t pos = 0; pos <= text.size();) {
      const std::optional<Match> m = next_accelerated(text, p, want_group, pos);
      if (!m) return;
      on_match(*m);
      pos = m->end;
    }
    return;
  }
  if (!f.required.empty() && !find_literal(text, 0, f.required)) return;
  Re2Matches matches(text, *p.engine(), f, want_group);
  while (const std::optional<Match> m = matches.next()) on_match(*m);
}

// Builds the replaced text in `out`; false (and `out` untouched) when nothing matched.
template <typename Emit>
bool replace_matches(std::string_view text, const Pattern& pattern, bool want_group, Emit&& emit,
                     std::string& out) {
  bool any = false;
  std::size_t copied = 0;
  visit_matches(text, pattern, want_group, [&](const Match& m) {
    if (!any) {
      out.clear();
      out.reserve(text.size());
      any = true;
    }
    out.append(text.substr(copied, m.begin - copied));
    emit(out, text.substr(m.begin, m.end - m.begin), m.group1);
    copied = m.end;
  });
  if (any) out.append(text.substr(copied));
  return any;
}

// Whether the pass can run; logs the warning when the pattern does not compile. A pattern
// that the acceleration layer matches without RE2's loop is not compiled for this.
bool usable(const Pattern& pattern, bool want_group) {
  if (pattern.translated && found_without_loop(pattern, want_group)) return true;
  if (pattern.engine() != nullptr) return true;
  std::string message = "正则表达式编译失败: ";
  message += pattern.text;
  message += " — ";
  message += pattern.error();
  log_warn(log_target::escpos, message);
  return false;
}

// "<[^>]+>" without RE2, with the same matches: a match starts at a '<' whose next
// character is not '>' and that has a '>' somewhere after it, and ends at the first such
// '>' ("[^>]+" takes every character up to it, '<' and line feeds included). A '<' with
// no '>' after it ends the search, since no later '<' has one either.
bool strip_tags_into(std::string_view text, std::string& out) {
  bool any = false;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    if (close == open + 1) {
      pos = close;
      continue;
    }
    if (!any) {
      out.clear();
      out.reserve(text.size());
      any = true;
    }
    out.append(text.substr(copied, open - copied));
    copied = close + 1;
    pos = close + 1;
  }
  if (any) out.append(text.substr(copied));
  return any;
}

}  // namespace

struct Pattern::Engine {
  std::once_flag once;
  std::unique_ptr<const re2::RE2> re;
  std::string error;
};

const re2::RE2* Pattern::engine() const {
  if (!engine_state) return nullptr;
  Engine& e = *engine_state;
  std::call_once(e.once, [&] {
    if (!translated) {
      e.error = translation_error;
      return;
    }
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    auto re = std::make_unique<const re2::RE2>(*translated, options);
    if (re->ok()) {
      e.re = std::move(re);
    } else {
      e.error = re->error();
    }
  });
  return e.re.get();
}

std::string Pattern::error() const {
  if (engine() != nullptr) return {};
  return engine_state ? engine_state->error : translation_error;
}

Pattern compile_pattern(std::string_view text, Matching matching) {
  Pattern pattern;
  pattern.text = std::string(text);
  if (matching == Matching::Accelerated) pattern.facts = read_pattern_facts(text);
  pattern.translated = translate_pattern(text, pattern.translation_error);
  pattern.engine_state = std::make_shared<Pattern::Engine>();
  return pattern;
}

namespace {

// replace_into's loop for a shape whose next match from a position `next` gives as {begin,
// end}, or nothing after the last: out of the shared match loop, whose code it would grow.
template <typename Next>
bool replace_each_into(std::string_view text, std::string_view replacement, std::string& out, Next&& next) {
  bool any = false;
  std::size_t copied = 0;
  for (std::size_t pos = 0;;) {
    const std::optional<std::pair<std::size_t, std::size_t>> m = next(pos);
    if (!m) break;
    if (!any) {
      out.clear();
      out.reserve(text.size());
      any = true;
    }
    out.append(text.substr(copied, m->first - copied)).append(replacement);
    copied = pos = m->second;
  }
  if (any) out.append(text.substr(copied));
  return any;
}

using Span = std::optional<std::pair<std::size_t, std::size_t>>;

// OPEN\s* (a row's end and the White_Space after it) replaced by a fixed text.
[[gnu::noinline]] bool replace_spaced_into(std::string_view text, const PatternFacts& f, std::string_view replacement,
                                           std::string& out) {
  return replace_each_into(text, replacement, out, [&](std::size_t pos) -> Span {
    const std::optional<std::size_t> begin = find_literal(text, pos, f.open);
    if (!begin) return std::nullopt;
    return std::pair{*begin, end_of_white_space(text, *begin + *literal_at(text, *begin, f.open))};
  });
}

// OPEN{n,} (runs of line feeds, of separator lines) replaced by a fixed text.
[[gnu::noinline]] bool replace_repeats_into(std::string_view text, const PatternFacts& f, std::string_view replacement,
                                            std::string& out) {
  return replace_each_into(text, replacement, out, [&](std::size_t pos) -> Span {
    const ScanResult m = next_repeat(text, f, pos);
    if (m.kind != ScanResult::Found) return std::nullopt;
    return std::pair{m.begin, m.end};
  });
}

// OPENX?(W1|W2|...)[^>]*/?> (block tags) replaced by a fixed text: from the first candidate
// that a name follows to the first '>' after it.
[[gnu::noinline]] bool replace_named_tags_into(std::string_view text, const PatternFacts& f,
                                               std::string_view replacement, std::string& out) {
  return replace_each_into(text, replacement, out, [&](std::size_t pos) -> Span {
    for (std::optional<std::size_t> begin = find_literal(text, pos, f.candidate); begin;
         begin = find_literal(text, *begin + 1, f.candidate)) {
      const std::size_t end = *begin + *literal_at(text, *begin, f.open);
      if (!named_tag_at(text, end, f)) continue;
      const std::size_t close = tag_end_from(text, end);
      if (close == std::string_view::npos) return std::nullopt;
      return std::pair{*begin, close + 1};
    }
    return std::nullopt;
  });
}

}  // namespace

bool replace_into(std::string_view text, const Pattern& pattern, std::string_view replacement, std::string& out) {
  const PatternFacts& f = pattern.facts;
  if (pattern.translated && f.scan == Scan::None && !f.boundary) {
    if (f.shape == Shape::Spaced) return replace_spaced_into(text, f, replacement, out);
    if (f.shape == Shape::Repeat) return replace_repeats_into(text, f, replacement, out);
    if (f.shape == Shape::NamedTag) return replace_named_tags_into(text, f, replacement, out);
  }
  if (!usable(pattern, false)) return false;
  const auto emit = [&](std::string& o, std::string_view, std::string_view) { o.append(replacement); };
  return replace_matches(text, pattern, false, emit, out);
}

void replace_in_place(std::string& text, const Pattern& pattern, std::string_view replacement,
                      std::string* scratch) {
  std::string local;
  std::string& out = scratch != nullptr ? *scratch : local;
  if (replace_into(text, pattern, replacement, out)) text.swap(out);
}

void replace_in_place_appending(std::string& text, const Pattern& pattern, MatchAppender f,
                                std::string* scratch) {
  if (!usable(pattern, true)) return;
  std::string local;
  std::string& out = scratch != nullptr ? *scratch : local;
  const auto emit = [&](std::string& o, std::string_view whole, std::string_view group1) { f(o, whole, group1); };
  if (replace_matches(text, pattern, true, emit, out)) text.swap(out);
}

void replace_in_place_with(std::string& text, const Pattern& pattern, MatchReplacer f, std::string* scratch) {
  replace_in_place_appending(
      text, pattern, [&](std::string& out, std::string_view whole, std::string_view group1) { out += f(whole, group1); },
      scratch);
}

std::string regex_replace(std::string_view text, const Pattern& pattern, std::string_view replacement) {
  std::string out(text);
  replace_in_place(out, pattern, replacement);
  return out;
}

std::string regex_replace(std::string_view text, std::string_view pattern, std::string_view replacement) {
  return regex_replace(text, compile_pattern(pattern), replacement);
}

std::string regex_replace_with(std::string_view text, const Pattern& pattern, GroupReplacer f) {
  std::string out(text);
  replace_in_place_with(out, pattern, [&](std::string_view, std::string_view group1) { return f(group1); });
  return out;
}

std::string regex_replace_with(std::string_view text, std::string_view pattern, GroupReplacer f) {
  return regex_replace_with(text, compile_pattern(pattern), f);
}

void for_each_match(std::string_view text, const Pattern& pattern, MatchVisitor f) {
  if (!usable(pattern, true)) return;
  visit_matches(text, pattern, true, [&](const Match& m) { f(text.substr(m.begin, m.end - m.begin), m.group1); });
}

std::optional<std::string_view> first_group(std::string_view text, const Pattern& pattern) {
  if (!usable(pattern, true)) return std::nullopt;
  if (found_without_loop(pattern, true)) {
    const std::optional<Match> m = next_accelerated(text, pattern, true, 0);
    if (!m) return std::nullopt;
    return m->group1;
  }
  const re2::RE2& re = *pattern.engine();
  Groups groups;
  const int n = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  const std::optional<std::size_t> from = find_literal(text, 0, pattern.facts.prefix);  // no match starts earlier
  if (!from || !find_literal(text, *from, pattern.facts.required) ||
      !re.Match(re2::StringPiece(text.data(), text.size()), *from, text.size(), re2::RE2::UNANCHORED, groups, n)) {
    return std::nullopt;
  }
  const re2::StringPiece& g = n == 2 && groups[1].data() != nullptr ? groups[1] : groups[0];
  return std::string_view(g.data(), g.size());
}

std::string strip_tags(std::string_view text) {
  std::string out;
  return strip_tags_into(text, out) ? out : std::string(text);
}

void strip_tags_in_place(std::string& text, std::string* scratch) {
  std::string local;
  std::string& out = scratch != nullptr ? *scratch : local;
  if (strip_tags_into(text, out)) text.swap(out);
}
