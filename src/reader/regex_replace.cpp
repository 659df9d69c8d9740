// RE2 behind the reader's replace passes: compiling, the match loop, the WARN (the pattern
// translation is in pattern_translate.cpp).
//
// How the facts of pattern_facts.h are used (none changes a result):
// - shape: the matches of the simple shapes are found by substring searches; RE2
//   still compiles the pattern (so a failure logs its warning), and the tests and the
//   fuzz target compare both ways of matching.
// - prefix: every match starts with it. The leftmost-first match from a position is the
//   anchored match at the first position from there where one exists, so the loop tries
//   anchored matches where the prefix occurs, which spares RE2's backward pass. After a
//   failed anchored try the next match is found by an ordinary search (from the next prefix
//   occurrence), and a pass whose failures outrun its matches keeps to ordinary searches.
//   A failed try scans from its candidate until no thread of the pattern is left; for the
//   reader's patterns that is the end of the opening tag or of one attribute value, or the end
//   of the text, when no later match exists either.
// - required: a text without it (after the search position) has no match.
// - line_literal: for "(?m)^\s*LIT" the ordinary search may start at the White_Space run
//   before the next LIT, since everything between a match's start and its LIT is White_Space.
#include "reader/regex_replace.h"

#include <algorithm>
#include <cstddef>

#include "base/log.h"
#include "base/utf8.h"

namespace {

using Groups = re2::StringPiece[2];

// Failed anchored tries a pass tolerates beyond its number of matches before it keeps to
// ordinary searches.
constexpr std::size_t SPARE_ANCHORED_FAILURES = 8;

// The start of the run of White_Space characters that ends at `at`, not before `floor`.
std::size_t start_of_white_space_before(std::string_view text, std::size_t at, std::size_t floor) {
  while (at > floor) {
    std::size_t start = at;
    if (!is_white_space(decode_utf8_before(text, start)) || start < floor) break;
    at = start;
  }
  return at;
}

// The matches of a pattern of one of the shapes of pattern_facts.h, by substring searches.
// Each shape's first candidate either matches or no later one can: a later LIT1 ends later,
// so its first '>' and the LIT2 after it come no earlier.
template <typename OnMatch>
void visit_shape_matches(std::string_view text, const PatternFacts& f, OnMatch&& on_match) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t pos = 0;
  const Literal& start = f.shape == Shape::NamedTag && !f.candidate.empty() ? f.candidate : f.open;
  while (pos < text.size()) {
    const std::size_t begin = find_literal(text, pos, start);
    if (begin == npos) return;
    std::size_t end = begin + literal_at(text, begin, f.open);
    std::string_view group1;
    switch (f.shape) {
      case Shape::Element: {
        const std::size_t open_end = text.find('>', end);
        if (open_end == npos) return;
        const std::size_t close = find_literal(text, open_end + 1, f.close);
        if (close == npos) return;
        end = close + literal_at(text, close, f.close);
        group1 = text.substr(open_end + 1, close - (open_end + 1));
        break;
      }
      case Shape::Tag: {
        const std::size_t gt = text.find('>', end);
        if (gt == npos) return;
        end = gt + 1;
        break;
      }
      case Shape::NamedTag: {
        // X? is greedy, but without a name after LIT1 X the pattern tries LIT1 alone.
        const auto named_at = [&](std::size_t at) {
          for (const Literal& name : f.names) {
            if (literal_at(text, at, name) != npos) return true;
          }
          return false;
        };
        const std::size_t with_optional = literal_at(text, end, f.optional);
        if (!(with_optional != npos && named_at(end + with_optional)) && !named_at(end)) {
          pos = begin + 1;
          continue;
        }
        // No name contains '>', so the first '>' after LIT1 ends the match.
        const std::size_t gt = text.find('>', end);
        if (gt == npos) return;
        end = gt + 1;
        break;
      }
      case Shape::Spaced:
        while (end < text.size()) {
          std::size_t next = end;
          if (!is_white_space(decode_utf8(text, next))) break;
          end = next;
        }
        break;
      case Shape::Run: {
        std::size_t count = 1;
        for (std::size_t n; (n = literal_at(text, end, f.open)) != npos; end += n) ++count;
        if (count < f.run_min) {
          pos = end;
          continue;
        }
        break;
      }
      case Shape::None:
        return;
    }
    const std::string_view whole = text.substr(begin, end - begin);
    on_match(begin, end, whole, f.group ? group1 : whole);
    pos = end;
  }
}

// Visits every match of a global leftmost-first replace: after an empty match the search
// goes on one character later, and an empty match right at the end of the previous match
// is skipped (as in Rust's regex crate, whose semantics the patterns were written for).
template <typename OnMatch>
void visit_matches(std::string_view text, const Pattern& p, bool want_group, OnMatch&& on_match) {
  const PatternFacts& f = p.facts;
  const re2::RE2& re = *p.re;
  // A shape gives group 1 only for Element with (.*?); other groups are left to RE2.
  if (f.shape != Shape::None && (!want_group || re.NumberOfCapturingGroups() == 0 || f.group)) {
    visit_shape_matches(text, f, on_match);
    return;
  }
  if (!f.required.empty() && find_literal(text, 0, f.required) == std::string_view::npos) return;
  const re2::StringPiece input(text.data(), text.size());
  // Group 1 is asked for on the match alone: RE2's submatch engines then run over the match
  // only, never over the rest of the text.
  const bool with_group = want_group && re.NumberOfCapturingGroups() >= 1;
  const bool has_prefix = !f.prefix.empty();
  bool anchored = has_prefix;
  bool search_once = false;  // after a failed anchored try: one ordinary search
  std::size_t failures = 0;
  std::size_t matches = 0;
  Groups groups;
  std::size_t pos = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  while (pos <= text.size()) {
    std::size_t from = pos;
    if (has_prefix) {
      from = find_literal(text, pos, f.prefix);
      if (from == std::string_view::npos) return;
    }
    if (search_once && !f.required.empty() && find_literal(text, from, f.required) == std::string_view::npos) return;
    if (!f.line_literal.empty() && (!anchored || search_once)) {
      const std::size_t at = find_literal(text, pos, f.line_literal);
      if (at == std::string_view::npos) return;
      from = std::max(from, start_of_white_space_before(text, at, pos));
    }
    if (anchored && !search_once) {
      if (!re.Match(input, from, text.size(), re2::RE2::ANCHOR_START, groups, 1)) {
        if (++failures > matches + SPARE_ANCHORED_FAILURES) anchored = false;
        search_once = true;
        pos = from + 1;
        continue;
      }
    } else if (!re.Match(input, from, text.size(), re2::RE2::UNANCHORED, groups, 1)) {
      return;
    }
    search_once = false;
    ++matches;
    const std::size_t begin = static_cast<std::size_t>(groups[0].data() - input.data());
    const std::size_t end = begin + groups[0].size();
    if (begin == end) {
      std::size_t next = end;
      if (next < text.size()) {
        decode_utf8(text, next);
      } else {
        next = text.size() + 1;
      }
      pos = next;
      if (have_last && last_end == end) continue;
    } else {
      pos = end;
    }
    have_last = true;
    last_end = end;
    const std::string_view whole(text.data() + begin, end - begin);
    std::string_view group1 = whole;
    if (with_group && re.Match(input, begin, end, re2::RE2::ANCHOR_BOTH, groups, 2) && groups[1].data() != nullptr) {
      group1 = std::string_view(groups[1].data(), groups[1].size());
    }
    on_match(begin, end, whole, group1);
  }
}

// Builds the replaced text in `out`; false (and `out` untouched) when nothing matched.
template <typename Emit>
bool replace_matches(std::string_view text, const Pattern& pattern, bool want_group, Emit&& emit,
                     std::string& out) {
  bool any = false;
  std::size_t copied = 0;
  visit_matches(text, pattern, want_group,
                 [&](std::size_t begin, std::size_t end, std::string_view whole, std::string_view group1) {
                   if (!any) {
                     out.clear();
                     out.reserve(text.size());
                     any = true;
                   }
                   out.append(text.substr(copied, begin - copied));
                   emit(out, whole, group1);
                   copied = end;
                 });
  if (any) out.append(text.substr(copied));
  return any;
}

bool usable(const Pattern& pattern) {
  if (pattern.re) return true;
  std::string message = "正则表达式编译失败: ";
  message += pattern.text;
  message += " — ";
  message += pattern.error;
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

Pattern compile_pattern(std::string_view text, bool accelerate) {
  Pattern pattern;
  pattern.text = std::string(text);
  if (accelerate) pattern.facts = read_pattern_facts(text);
  std::optional<std::string> translated = translate_pattern(text, pattern.error);
  if (!translated) return pattern;
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  auto re = std::make_unique<const re2::RE2>(*translated, options);
  if (re->ok()) {
    pattern.re = std::move(re);
  } else {
    pattern.error = re->error();
  }
  return pattern;
}

void replace_in_place(std::string& text, const Pattern& pattern, std::string_view replacement,
                      std::string* scratch) {
  if (!usable(pattern)) return;
  std::string local;
  std::string& out = scratch != nullptr ? *scratch : local;
  const auto emit = [&](std::string& o, std::string_view, std::string_view) { o.append(replacement); };
  if (replace_matches(text, pattern, false, emit, out)) text.swap(out);
}

void replace_in_place_appending(std::string& text, const Pattern& pattern, MatchAppender f,
                                std::string* scratch) {
  if (!usable(pattern)) return;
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
  if (!usable(pattern)) return;
  visit_matches(text, pattern, true,
                [&](std::size_t, std::size_t, std::string_view whole, std::string_view group1) { f(whole, group1); });
}

std::optional<std::string_view> first_group(std::string_view text, const Pattern& pattern) {
  if (!usable(pattern)) return std::nullopt;
  Groups groups;
  const int n = pattern.re->NumberOfCapturingGroups() >= 1 ? 2 : 1;
  const std::size_t from = find_literal(text, 0, pattern.facts.prefix);  // no match starts earlier
  if (from == std::string_view::npos || find_literal(text, from, pattern.facts.required) == std::string_view::npos ||
      !pattern.re->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), re2::RE2::UNANCHORED, groups,
                         n)) {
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
