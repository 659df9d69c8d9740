// Reading a pattern in the reader's Perl-style syntax as a list of top-level atoms, and from
// them the facts of pattern_facts.h that speed the replace loop. Each fact is a property every
// match has (it starts with, contains or has the shape stated); anything this reading does not
// follow gives no fact, which leaves the pattern to RE2. The randomised tests and the fuzz
// target check that the facts never change a match.
#include "regex/pattern_facts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/decimal.h"
#include "base/utf8.h"

namespace {

enum class Kind { Item, NotGt, Dot, Space, Group, LineStart, Boundary, Other };

struct Atom {
  Kind kind = Kind::Other;
  std::vector<std::string> alternatives;  // Item
  std::string_view inner;                 // Group: the text between the parentheses
  bool capturing = false;                 // Group
  std::size_t min = 1;                    // repetition: min, max (npos: unbounded), lazy
  std::size_t max = 1;
  bool lazy = false;
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_meta(char c) { return std::strchr(".[](){}*+?|^$\\", c) != nullptr && c != '\0'; }

std::vector<std::string> char_alternatives(char c, bool fold) {
  if (!fold || !is_letter(c)) return {std::string(1, c)};
  std::vector<std::string> alt = {std::string(1, lower(c)), std::string(1, upper(c))};
  if (lower(c) == 's') alt.push_back("\xC5\xBF");  // U+017F
  if (lower(c) == 'k') alt.push_back("\xE2\x84\xAA");  // U+212A
  return alt;
}

// A positive class of ASCII non-letters ("[1-6]") as alternatives, or nullopt.
std::optional<std::vector<std::string>> class_alternatives(std::string_view members) {
  std::vector<std::string> alt;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const char c = members[i];
    if (!is_ascii(c) || is_letter(c) || c == '\\' || c == '[' || c == '^') return std::nullopt;
    char last = c;
    if (i + 2 < members.size() && members[i + 1] == '-') {
      last = members[i + 2];
      if (!is_ascii(last) || is_letter(last) || last == '\\' || last < c) return std::nullopt;
      i += 2;
    }
    for (int b = c; b <= last; ++b) alt.push_back(std::string(1, static_cast<char>(b)));
  }
  if (alt.empty()) return std::nullopt;
  return alt;
}

// The end of a group or class starting at `i`, or npos.
std::size_t closing(std::string_view p, std::size_t i) {
  int depth = 0;
  bool in_class = false;
  for (; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') {
        in_class = false;
        if (depth == 0) return i;
      }
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

void read_repetition(std::string_view p, std::size_t& i, Atom& atom) {
  if (i >= p.size()) return;
  const char q = p[i];
  if (q == '*' || q == '+' || q == '?') {
    atom.min = q == '+' ? 1 : 0;
    atom.max = q == '?' ? 1 : std::string_view::npos;
    ++i;
  } else if (q == '{') {
    const std::size_t close = p.find('}', i);
    if (close == std::string_view::npos) return;
    const std::string_view body = p.substr(i + 1, close - i - 1);
    const std::size_t comma = body.find(',');
    const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
      if (digits.size() > 4) return std::nullopt;
      return parse_decimal<std::size_t>(digits);
    };
    const std::optional<std::size_t> lo = number(body.substr(0, comma));
    if (!lo) return;  // RE2 reads it as literal text; the atom then gives no facts
    atom.min = *lo;
    if (comma == std::string_view::npos) {
      atom.max = *lo;
    } else if (comma + 1 == body.size()) {
      atom.max = std::string_view::npos;
    } else {
      const std::optional<std::size_t> hi = number(body.substr(comma + 1));
      if (!hi) return;
      atom.max = *hi;
    }
    i = close + 1;
  } else {
    return;
  }
  if (i < p.size() && p[i] == '?') {
    atom.lazy = true;
    ++i;
  }
}

// An escape at `i` (the backslash), moving `i` past it; Other for what gives no fact.
Atom read_escape(std::string_view p, std::size_t& i) {
  Atom atom;
  const char e = p[i + 1];
  i += 2;
  if (e == 'n' || e == 'r' || e == 't') {
    atom.kind = Kind::Item;
    atom.alternatives = {std::string(1, e == 'n' ? '\n' : e == 'r' ? '\r' : '\t')};
  } else if (e == 's') {
    atom.kind = Kind::Space;
  } else if (e == 'b') {
    atom.kind = Kind::Boundary;
  } else if (is_ascii(e) && !is_letter(e) && !(e >= '0' && e <= '9')) {
    atom.kind = Kind::Item;
    atom.alternatives = {std::string(1, e)};
  } else if ((e == 'p' || e == 'P' || e == 'x') && i < p.size() && p[i] == '{') {
    const std::size_t close = p.find('}', i);
    i = close == std::string_view::npos ? p.size() : close + 1;
  } else if (e == 'p' || e == 'P') {
    ++i;
  } else if (e == 'x') {
    i += 2;
  }
  return atom;
}

// A class at `i`: [^>], a class of ASCII non-letters, or Other.
Atom read_class(std::string_view p, std::size_t close, bool fold) {
  Atom atom;
  const std::string_view body = p.substr(1, close - 1);
  if (body == "^>") {
    atom.kind = Kind::NotGt;
  } else if (!body.starts_with('^') && !(fold && std::any_of(body.begin(), body.end(), is_letter))) {
    if (std::optional<std::vector<std::string>> alt = class_alternatives(body)) {
      atom.kind = Kind::Item;
      atom.alternatives = std::move(*alt);
    }
  }
  return atom;
}

// One atom at `i`, moving `i` past it and its repetition, or nullopt when the pattern has a
// top-level "|" or something this reading does not follow.
std::optional<Atom> read_atom(std::string_view p, std::size_t& i, bool fold) {
  Atom atom;
  const char c = p[i];
  if (c == '|' || (c == '\\' && i + 1 >= p.size())) return std::nullopt;
  if (c == '\\') {
    atom = read_escape(p, i);
  } else if (c == '[' || c == '(') {
    const std::size_t close = closing(p, i);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view body = p.substr(i + 1, close - i - 1);
    if (c == '[') {
      atom = read_class(p.substr(i), close - i, fold);
    } else {
      atom.kind = Kind::Group;
      atom.capturing = !body.starts_with('?');
      if (!atom.capturing && !body.starts_with("?:")) return std::nullopt;  // a flag group inside
      atom.inner = atom.capturing ? body : body.substr(2);
    }
    i = close + 1;
  } else if (c == '.' || c == '^' || is_meta(c)) {
    atom.kind = c == '.' ? Kind::Dot : c == '^' ? Kind::LineStart : Kind::Other;  // $ and the like: Other
    ++i;
  } else if (!is_ascii(c)) {
    const std::size_t start = i;
    decode_utf8(p, i);
    if (!fold) {
      atom.kind = Kind::Item;
      atom.alternatives = {std::string(p.substr(start, i - start))};
    }
  } else {
    atom.kind = Kind::Item;
    atom.alternatives = char_alternatives(c, fold);
    ++i;
  }
  read_repetition(p, i, atom);
  return atom;
}

std::optional<std::vector<Atom>> read_atoms(std::string_view p, bool fold) {
  std::vector<Atom> atoms;
  std::size_t i = 0;
  while (i < p.size()) {
    std::optional<Atom> atom = read_atom(p, i, fold);
    if (!atom) return std::nullopt;
    atoms.push_back(std::move(*atom));
  }
  return atoms;
}

bool plain(const Atom& a) { return a.min == 1 && a.max == 1 && !a.lazy; }
bool star(const Atom& a) { return a.min == 0 && a.max == std::string_view::npos && !a.lazy; }
bool is_item(const Atom& a, char c) {
  return a.kind == Kind::Item && plain(a) && a.alternatives == std::vector<std::string>{std::string(1, c)};
}

// Leading plain items from `i` as a Literal (moving `i` past them).
Literal literal_run(const std::vector<Atom>& atoms, std::size_t& i) {
  Literal literal;
  while (i < atoms.size() && atoms[i].kind == Kind::Item && plain(atoms[i])) {
    const std::optional<LiteralItem> item = LiteralItem::of(atoms[i].alternatives);
    if (!item) break;
    literal.push_back(*item);
    ++i;
  }
  return literal;
}

// The alternatives of a group of plain words ("p|div|br"), or nullopt.
std::optional<std::vector<Literal>> word_alternatives(std::string_view inner, bool fold) {
  std::vector<Literal> words;
  for (std::size_t start = 0; start <= inner.size();) {
    const std::size_t bar = std::min(inner.find('|', start), inner.size());
    const std::optional<std::vector<Atom>> atoms = read_atoms(inner.substr(start, bar - start), fold);
    std::size_t i = 0;
    Literal word = atoms ? literal_run(*atoms, i) : Literal();
    if (word.empty() || i != atoms->size()) return std::nullopt;
    words.push_back(std::move(word));
    start = bar + 1;
  }
  return words;
}

bool is_optional_item(const Atom& a, std::optional<char> c = std::nullopt) {
  return a.kind == Kind::Item && a.min == 0 && a.max == 1 && !a.lazy &&
         (!c || a.alternatives == std::vector<std::string>{std::string(1, *c)});
}

// X?(W1|W2|...)[^>]*/?> from the atom after OPEN.
void read_named_tag(const std::vector<Atom>& atoms, std::size_t i, bool fold, PatternFacts& facts) {
  if (atoms.size() - i != 5 || !is_optional_item(atoms[i]) || atoms[i + 1].kind != Kind::Group ||
      !plain(atoms[i + 1]) || atoms[i + 2].kind != Kind::NotGt || !star(atoms[i + 2]) ||
      !is_optional_item(atoms[i + 3], '/') || !is_item(atoms[i + 4], '>')) {
    return;
  }
  std::optional<LiteralItem> optional = LiteralItem::of(atoms[i].alternatives);
  std::optional<std::vector<Literal>> names = word_alternatives(atoms[i + 1].inner, fold);
  if (!optional || !names) return;
  std::vector<std::string> next = atoms[i].alternatives;  // what can follow OPEN in a match
  for (const Literal& name : *names) {
    for (int k = 0; k < name[0].count; ++k) {
      const std::string alt(name[0].alternatives[k].b, name[0].alternatives[k].size);
      if (std::find(next.begin(), next.end(), alt) == next.end()) next.push_back(alt);
    }
  }
  std::optional<LiteralItem> next_item = LiteralItem::of(next);
  if (!next_item) return;
  facts.shape = Shape::NamedTag;
  facts.optional = {*optional};
  facts.names = std::move(*names);
  facts.candidate = {*next_item};
}

// OPEN[^>]*>.*?CLOSE or OPEN[^>]*>(.*?)CLOSE under (?s), from the atom after OPEN.
void read_element(const std::vector<Atom>& atoms, std::size_t i, PatternFacts& facts) {
  if (atoms.size() - i < 4 || atoms[i].kind != Kind::NotGt || !star(atoms[i]) || !is_item(atoms[i + 1], '>')) return;
  const Atom& middle = atoms[i + 2];
  const bool lazy_dots = middle.kind == Kind::Dot && middle.min == 0 && middle.max == std::string_view::npos && middle.lazy;
  const bool group = middle.kind == Kind::Group && middle.capturing && plain(middle) && middle.inner == ".*?";
  if (!lazy_dots && !group) return;
  i += 3;
  Literal close = literal_run(atoms, i);
  if (close.empty() || i != atoms.size()) return;
  facts.shape = Shape::Element;
  facts.close = std::move(close);
  facts.group = group;
}

std::optional<Literal> atom_literal(const Atom& atom, bool fold);
void repeat_into(Literal& into, const Literal& what, std::size_t times);

// The most items a literal built from repeats holds.
constexpr std::size_t MAX_REPEAT_ITEMS = 64;

// [^>]*/?> or [^>]*> from the atom after OPEN.
void read_tag(const std::vector<Atom>& atoms, std::size_t i, PatternFacts& facts) {
  const std::size_t n = atoms.size() - i;
  if ((n != 2 && n != 3) || atoms[i].kind != Kind::NotGt || !star(atoms[i]) || !is_item(atoms.back(), '>')) return;
  if (n == 3 && !is_optional_item(atoms[i + 1], '/')) return;
  facts.shape = Shape::Tag;
}

// OPEN{n,} or (?:OPEN){n,} as the whole pattern: true when it is one.
bool read_repeat(const std::vector<Atom>& atoms, bool fold, PatternFacts& facts) {
  if (atoms.size() != 1) return false;
  const Atom& a = atoms[0];
  if (a.min < 1 || a.max != std::string_view::npos || a.lazy || (a.kind == Kind::Group && a.capturing)) return false;
  std::optional<Literal> literal = atom_literal(a, fold);
  if (!literal || literal->empty()) return false;
  // A candidate shorter than one OPEN would send every position of a long near miss (a run of
  // dashes without its line feed, say) through the whole OPEN again: the text's length times
  // OPEN's. Such a pattern stays with RE2, which is linear.
  if (literal->size() > MAX_REPEAT_ITEMS) return false;
  facts.shape = Shape::Repeat;
  facts.repeat_min = a.min;
  repeat_into(facts.candidate, *literal, a.min);  // where a match can start: n OPENs, or the first 64 items of them
  facts.open = std::move(*literal);
  return true;
}

// Whether every alternative of the literal's last item is one ASCII word character, so that a
// \b after it holds exactly where no word character follows.
bool ends_in_ascii_word(const Literal& literal) {
  const LiteralItem& last = literal.back();
  for (int k = 0; k < last.count; ++k) {
    const char c = last.alternatives[k].b[0];
    if (last.alternatives[k].size != 1 || !(is_letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

void read_shape(const std::vector<Atom>& atoms, bool dot_all, bool fold, PatternFacts& facts) {
  facts.captures = std::any_of(atoms.begin(), atoms.end(), [](const Atom& a) { return a.kind == Kind::Group && a.capturing; });
  if (read_repeat(atoms, fold, facts)) return;
  std::size_t i = 0;
  Literal open = literal_run(atoms, i);
  if (open.empty()) return;
  const bool boundary = i < atoms.size() && atoms[i].kind == Kind::Boundary && plain(atoms[i]);
  if (boundary && (!dot_all || !ends_in_ascii_word(open))) return;
  if (atoms.size() - i == 1 && atoms[i].kind == Kind::Space && star(atoms[i])) {
    facts.shape = Shape::Spaced;
  } else if (dot_all) {
    read_element(atoms, i + (boundary ? 1 : 0), facts);
    facts.boundary = boundary && facts.shape == Shape::Element;
    if (boundary && facts.shape != Shape::Element) return;
  } else {
    read_named_tag(atoms, i, fold, facts);
  }
  if (facts.shape == Shape::None) read_tag(atoms, i, facts);
  if (facts.shape == Shape::None) return;
  facts.open = std::move(open);
  if (facts.shape == Shape::NamedTag) facts.candidate.insert(facts.candidate.begin(), facts.open.begin(), facts.open.end());
}

// An atom as a plain literal: an item, or a group of plain items only; else nullopt.
std::optional<Literal> atom_literal(const Atom& atom, bool fold) {
  if (atom.kind == Kind::Item) {
    if (const std::optional<LiteralItem> item = LiteralItem::of(atom.alternatives)) return Literal{*item};
    return std::nullopt;
  }
  if (atom.kind != Kind::Group || atom.inner.empty() || atom.inner.find('|') != std::string_view::npos) return std::nullopt;
  const std::optional<std::vector<Atom>> inner = read_atoms(atom.inner, fold);
  if (!inner) return std::nullopt;
  std::size_t i = 0;
  Literal items = literal_run(*inner, i);
  if (i != inner->size()) return std::nullopt;
  return items;
}

// Appends `what` `times` times, up to a cap: a shorter prefix or required literal is as
// true, and cheaper to look for.
void repeat_into(Literal& into, const Literal& what, std::size_t times) {
  for (std::size_t k = 0; k < times; ++k) {
    for (const LiteralItem& item : what) {
      if (into.size() == MAX_REPEAT_ITEMS) return;
      into.push_back(item);
    }
  }
}

// The prefix (the literal atoms at the start, each at least its minimum count) and the
// longest run of literal atoms as the required literal.
void read_literals(const std::vector<Atom>& atoms, bool fold, PatternFacts& facts) {
  Literal run;
  bool at_start = true;
  const auto close_run = [&] {
    if (run.size() > facts.required.size()) facts.required = run;
    run.clear();
  };
  for (const Atom& atom : atoms) {
    const std::optional<Literal> literal = atom_literal(atom, fold);
    if (at_start && literal && atom.min >= 1) repeat_into(facts.prefix, *literal, atom.min);
    at_start = at_start && literal && plain(atom);
    if (literal && atom.min >= 1) {
      repeat_into(run, *literal, atom.min);
      if (!plain(atom)) close_run();
    } else {
      close_run();
    }
  }
  close_run();
}

// "^\s*LIT" under (?m): the atoms ^, \s*, then plain items.
void read_line_literal(const std::vector<Atom>& atoms, PatternFacts& facts) {
  if (atoms.size() < 3 || atoms[0].kind != Kind::LineStart || atoms[1].kind != Kind::Space || !star(atoms[1])) return;
  std::size_t i = 2;
  facts.line_literal = literal_run(atoms, i);
}

struct Flags {
  bool fold = false;
  bool dot_all = false;
  bool multi_line = false;
  std::size_t length = 0;  // of the leading "(?...)", 0 when there is none
};

// The flags of a leading "(?ism)", or nullopt for flags this reading does not follow.
std::optional<Flags> read_flags(std::string_view p) {
  Flags flags;
  const std::size_t close = p.find(')');
  if (!p.starts_with("(?") || close == std::string_view::npos) return flags;
  const std::string_view letters = p.substr(2, close - 2);
  if (!std::all_of(letters.begin(), letters.end(), [](char c) { return is_letter(c) || c == '-'; })) return flags;
  for (const char c : letters) {
    if (c == 'i') flags.fold = true;
    else if (c == 's') flags.dot_all = true;
    else if (c == 'm') flags.multi_line = true;
    else return std::nullopt;  // U, negations: not followed
  }
  flags.length = close + 1;
  return flags;
}

}  // namespace

// The reader's patterns that have a scan of their own (pattern_scans.cpp).
Scan scan_of(std::string_view p) {
  static constexpr std::pair<std::string_view, Scan> SCANS[] = {
      {R"re(var\s+_qrUrl\s*=\s*["']([^"']+)["'])re", Scan::QrAssignment},
      {R"re((?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)")re", Scan::LogoImage},
      {R"re((?i)<div[^>]*class="sep"[^>]*>\s*</div>)re", Scan::SeparatorDiv},
      {R"re((?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>)re", Scan::SubTitle},
      {R"re((?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>)re",
       Scan::CentredParagraph},
      {R"re((?m)^\s*扫码(开票|关注|领券|下单)\s*$)re", Scan::Caption},
      {R"re((?m)^\s*https?://\S+\s*$)re", Scan::BareLink},
  };
  for (const auto& [text, scan] : SCANS) {
    if (p == text) return scan;
  }
  return Scan::None;
}

PatternFacts read_pattern_facts(std::string_view p) {
  PatternFacts facts;
  facts.scan = scan_of(p);
  const std::optional<Flags> flags = read_flags(p);
  if (!flags) return facts;
  const std::optional<std::vector<Atom>> atoms = read_atoms(p.substr(flags->length), flags->fold);
  if (!atoms) return facts;
  read_literals(*atoms, flags->fold, facts);
  if (flags->multi_line) read_line_literal(*atoms, facts);
  read_shape(*atoms, flags->dot_all, flags->fold, facts);
  for (Literal* literal : {&facts.prefix, &facts.required, &facts.line_literal, &facts.open, &facts.close,
                           &facts.optional, &facts.candidate}) {
    literal->prepare();
  }
  for (Literal& name : facts.names) name.prepare();
  return facts;
}

Literal literal_of(std::string_view text, bool fold) {
  Literal literal;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (is_ascii(text[i])) {
      literal.push_back(*LiteralItem::of(char_alternatives(text[i], fold)));
      ++i;
    } else {
      decode_utf8(text, i);
      literal.push_back(*LiteralItem::of({std::string(text.substr(start, i - start))}));
    }
  }
  literal.prepare();
  return literal;
}
