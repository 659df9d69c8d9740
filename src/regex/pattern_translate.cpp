// Pattern translation for RE2: the reader's Perl-style patterns rewritten so that RE2 gives
// the matches they mean with Unicode classes. It speeds nothing up; it is what makes RE2 the
// reference that the acceleration layer is tested against.
//
// RE2's \s, \S, \d, \w and \b are ASCII-only; the reader needs the Unicode ones. Classes
// are spelled out. RE2 has no Unicode \b and no look-ahead, so \b is rewritten
// where its meaning can be written without it: after a literal word character c, "c\b" holds
// exactly when the next character is not a word character (or the text ends). When what
// follows is "[^C]*" and then a literal Y that C contains and that is no word character (the
// reader's "<head\b[^>]*>"), then "c\b[^C]*Y" matches the same texts, with the same span, as
// "c(?:[^C<word>][^C]*)?Y": either [^C]* takes nothing and the next character is Y (a
// non-word character, so the boundary holds), or its first character must be a non-word
// character outside C. [^C]* can never take Y, so both forms take the same run. Other uses
// of \b (and any \B) are refused, which compile_pattern reports as a compile failure.
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "regex/regex_replace.h"

namespace {

// Unicode White_Space, as class members.
constexpr std::string_view WHITE_SPACE =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}";
// Its complement, as class members (a negated class cannot stand inside another class).
constexpr std::string_view NOT_WHITE_SPACE =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{10FFFF}";
// Unicode word characters (UTS #18 Annex C): Alphabetic, marks, decimal digits, connector
// punctuation, join controls. Alphabetic is L, Nl and Other_Alphabetic; the members of
// Other_Alphabetic outside M are the circled and squared Latin letters listed here.
constexpr std::string_view WORD =
    "\\pL\\pM\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}"
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_meta(char c) { return std::string_view(".[](){}*+?|^$\\").find(c) != std::string_view::npos; }

std::string bracket(std::string_view members, bool negated) {
  std::string out(negated ? "[^" : "[");
  out += members;
  out += ']';
  return out;
}

// The \b rewrite described at the top; `i` is at the backslash. Gives the piece to emit
// and moves `i` past the negated class and its "*", or nullopt.
std::optional<std::string> rewrite_boundary(std::string_view p, std::size_t& i) {
  std::size_t j = i + 2;
  if (p.substr(j, 2) != "[^") return std::nullopt;
  const std::size_t close = p.find(']', j + 2);
  if (close == std::string_view::npos || close == j + 2) return std::nullopt;
  const std::string_view members = p.substr(j + 2, close - (j + 2));
  if (members.find_first_of("\\[]-^") != std::string_view::npos) return std::nullopt;
  if (close + 2 >= p.size() || p[close + 1] != '*') return std::nullopt;
  const char follower = p[close + 2];
  if (is_meta(follower) || is_ascii_word(follower) || !is_ascii(follower) ||
      members.find(follower) == std::string_view::npos) {
    return std::nullopt;
  }
  std::string piece = "(?:[^";
  piece += members;
  piece += WORD;
  piece += "][^";
  piece += members;
  piece += "]*)?";
  i = close + 2;
  return piece;
}

// Copies an escape that RE2 reads as RE2 does (\p{..}, \x{..}, \pL, \x41, \n, \. ...).
void copy_escape(std::string_view p, std::size_t& i, std::string& out) {
  const char e = p[i + 1];
  std::size_t end = i + 2;
  if ((e == 'p' || e == 'P' || e == 'x') && end < p.size() && p[end] == '{') {
    const std::size_t close = p.find('}', end);
    end = close == std::string_view::npos ? p.size() : close + 1;
  } else if ((e == 'p' || e == 'P') && end < p.size()) {
    end += 1;
  } else if (e == 'x') {
    end = std::min(p.size(), end + 2);
  }
  out.append(p.substr(i, end - i));
  i = end;
}

// The translation's walk over the pattern: where it is and what it has written.
struct Translation {
  std::string_view p;
  std::string out;
  std::string error;
  std::size_t i = 0;
  bool in_class = false;
  bool class_start = false;  // right after "[" or "[^", where "]" is a literal
  bool after_word_literal = false;

  // A backslash escape at `i`; false for one that has no RE2 form.
  bool escape() {
    const char e = p[i + 1];
    const bool was_after_word = after_word_literal;
    after_word_literal = false;
    class_start = false;
    switch (e) {
      case 's': out += in_class ? std::string(WHITE_SPACE) : bracket(WHITE_SPACE, false); break;
      case 'S': out += in_class ? std::string(NOT_WHITE_SPACE) : bracket(WHITE_SPACE, true); break;
      case 'd': out += "\\p{Nd}"; break;
      case 'D': out += "\\P{Nd}"; break;
      case 'w': out += in_class ? std::string(WORD) : bracket(WORD, false); break;
      case 'W':
        if (in_class) return fail("\\W inside a class has no RE2 form");
        out += bracket(WORD, true);
        break;
      case 'b':
      case 'B':
        return boundary(e == 'b' && was_after_word);
      default:
        copy_escape(p, i, out);
        return true;
    }
    i += 2;
    return true;
  }

  bool boundary(bool rewritable) {
    if (in_class) {
      copy_escape(p, i, out);
      return true;
    }
    std::optional<std::string> piece;
    if (rewritable) piece = rewrite_boundary(p, i);
    if (!piece) return fail("RE2 has no Unicode word boundary; this \\b or \\B cannot be rewritten");
    out += *piece;
    return true;
  }

  // One character inside a class: a "[:name:]" member is copied whole.
  void class_member() {
    const char c = p[i];
    if (c == '[' && p.substr(i, 2) == "[:") {
      const std::size_t close = p.find(":]", i + 2);
      const std::size_t end = close == std::string_view::npos ? i + 1 : close + 2;
      out.append(p.substr(i, end - i));
      i = end;
      class_start = false;
      return;
    }
    if (c == ']' && !class_start) in_class = false;
    class_start = false;
    out += c;
    ++i;
  }

  void open_class() {
    in_class = true;
    class_start = true;
    after_word_literal = false;
    out += '[';
    ++i;
    if (i < p.size() && p[i] == '^') {
      out += '^';
      ++i;
    }
  }

  bool fail(std::string_view why) {
    error = std::string(why);
    return false;
  }
};

}  // namespace

std::optional<std::string> translate_pattern(std::string_view p, std::string& error) {
  Translation t{p, {}, {}};
  t.out.reserve(p.size() * 2);
  while (t.i < p.size()) {
    const char c = p[t.i];
    if (c == '\\' && t.i + 1 < p.size()) {
      if (!t.escape()) {
        error = t.error;
        return std::nullopt;
      }
    } else if (t.in_class) {
      t.class_member();
    } else if (c == '[') {
      t.open_class();
    } else {
      t.after_word_literal = is_ascii_word(c);
      t.out += c;
      ++t.i;
    }
  }
  return std::move(t.out);
}
