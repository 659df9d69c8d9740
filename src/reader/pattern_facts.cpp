// Reading a pattern in the reader's Perl-style syntax as a list of top-level atoms, and from them the
// facts of pattern_facts.h. Anything this reading does not follow gives no facts, which is
// always safe: the loop then leaves everything to RE2.
#include "reader/pattern_facts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/utf8.h"


namespace {

enum class Kind { Item, NotGt, Dot, Space, Group, LineStart, Other };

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
    if (static_cast<unsigned char>(c) >= 0x80 || is_letter(c) || c == '\\' || c == '[' || c == '^') return std::nullopt;
    char last = c;
    if (i + 2 < members.size() && members[i + 1] == '-') {
      last = members[i + 2];
      if (static_cast<unsigned char>(last) >= 0x80 || is_letter(last) || last == '\\' || last < c) return std::nullopt;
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
      if (digits.empty() || digits.size() > 4) return std::nullopt;
      std::size_t n = 0;
      for (const char d : digits) {
        if (d < '0' || d > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(d - '0');
      }
      return n;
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

// The top-level atoms, or nullopt when the pattern has a top-level "|" or something this
// reading does not follow.
std::optional<std::vector<Atom>> read_atoms(std::string_view p, bool fold) {
  std::vector<Atom> atoms;
  std::size_t i = 0;
  while (i < p.size()) {
    Atom atom;
    const char c = p[i];
    if (c == '|' ) return std::nullopt;
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      const char e = p[i + 1];
      if (e == 'n' || e == 'r' || e == 't') {
        atom.kind = Kind::Item;
        atom.alternatives = {std::string(1, e == 'n' ? '\n' : e == 'r' ? '\r' : '\t')};
      } else if (e == 's') {
        atom.kind = Kind::Space;
      } else if (static_cast<unsigned char>(e) < 0x80 && !is_letter(e) && !(e >= '0' && e <= '9')) {
        atom.kind = Kind::Item;
        atom.alternatives = {std::string(1, e)};
      }
      i += 2;
      if (atom.kind == Kind::Other && (e == 'p' || e == 'P' || e == 'x') && i < p.size() && p[i] == '{') {
        const std::size_t close = p.find('}', i);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 1;
      } else if (atom.kind == Kind::Other && (e == 'p' || e == 'P')) {
        ++i;
      } else if (atom.kind == Kind::Other && e == 'x') {
        i += 2;
      }
    } else if (c == '[') {
      const std::size_t close = closing(p, i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view body = p.substr(i + 1, close - i - 1);
      if (body == "^>") {
        atom.kind = Kind::NotGt;
      } else if (!body.starts_with('^') && !(fold && body.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos)) {
        if (std::optional<std::vector<std::string>> alt = class_alternatives(body)) {
          atom.kind = Kind::Item;
          atom.alternatives = std::move(*alt);
        }
      }
      i = close + 1;
    } else if (c == '(') {
      const std::size_t close = closing(p, i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view body = p.substr(i + 1, close - i - 1);
      atom.kind = Kind::Group;
      atom.capturing = !body.starts_with('?');
      atom.inner = atom.capturing ? body : body.starts_with("?:") ? body.substr(2) : std::string_view();
      if (!atom.capturing && !body.starts_with("?:")) return std::nullopt;  // a flag group inside
      i = close + 1;
    } else if (c == '.') {
      atom.kind = Kind::Dot;
      ++i;
    } else if (c == '^') {
      atom.kind = Kind::LineStart;
      ++i;
    } else if (is_meta(c)) {
      ++i;  // $ and the like: Other
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t next = i;
      decode_utf8(p, next);
      if (!fold) {
        atom.kind = Kind::Item;
        atom.alternatives = {std::string(p.substr(i, next - i))};
      }
      i = next;
    } else {
      atom.kind = Kind::Item;
      atom.alternatives = char_alternatives(c, fold);
      ++i;
    }
    read_repetition(p, i, atom);
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

std::optional<LiteralItem> item_of(const std::vector<std::string>& alternatives) {
  if (alternatives.size() > LiteralItem::MAX) return std::nullopt;
  for (const std::string& alt : alternatives) {
    if (alt.empty() || alt.size() > 4) return std::nullopt;
  }
  return LiteralItem::of(alternatives);
}

bool plain(const Atom& a) { return a.min == 1 && a.max == 1 && !a.lazy; }
bool is_item(const Atom& a, char c) { return a.kind == Kind::Item && plain(a) && a.alternatives == std::vector<std::string>{std::string(1, c)}; }
bool star(const Atom& a) { return a.min == 0 && a.max == std::string_view::npos && !a.lazy; }

// Leading plain items from `i` as a Literal (moving `i` past them).
Literal literal_run(const std::vector<Atom>& atoms, std::size_t& i) {
  Literal literal;
  while (i < atoms.size() && atoms[i].kind == Kind::Item && plain(atoms[i])) {
    const std::optional<LiteralItem> item = item_of(atoms[i].alternatives);
    if (!item) break;
    literal.push_back(*item);
    ++i;
  }
  return literal;
}

// The alternatives of a group of plain words ("p|div|br"), or nullopt.
std::optional<std::vector<Literal>> word_alternatives(std::string_view inner, bool fold) {
  std::vector<Literal> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = inner.find('|', start);
    const std::string_view word = inner.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (word.empty() || word.find_first_of("()[]\\") != std::string_view::npos) return std::nullopt;
    const std::optional<std::vector<Atom>> atoms = read_atoms(word, fold);
    if (!atoms) return std::nullopt;
    std::size_t i = 0;
    Literal literal = literal_run(*atoms, i);
    if (i != atoms->size() || literal.empty()) return std::nullopt;
    words.push_back(std::move(literal));
    if (bar == std::string_view::npos) return words;
    start = bar + 1;
  }
}

bool tag_end(const std::vector<Atom>& atoms, std::size_t i) {
  return atoms.size() - i == 3 && atoms[i].kind == Kind::NotGt && star(atoms[i]) && atoms[i + 1].kind == Kind::Item &&
         atoms[i + 1].alternatives == std::vector<std::string>{"/"} && atoms[i + 1].min == 0 && atoms[i + 1].max == 1 &&
         !atoms[i + 1].lazy && is_item(atoms[i + 2], '>');
}

void read_shape(const std::vector<Atom>& atoms, bool dot_all, bool fold, PatternFacts& facts) {
  std::size_t i = 0;
  const Literal open = literal_run(atoms, i);
  if (open.empty()) {
    if (atoms.size() == 1 && atoms[0].kind == Kind::Item && atoms[0].min >= 1 && atoms[0].max == std::string_view::npos &&
        !atoms[0].lazy) {
      if (const std::optional<LiteralItem> item = item_of(atoms[0].alternatives)) {
        facts.shape = Shape::Run;
        facts.open = {*item};
        facts.run_min = atoms[0].min;
      }
    }
    return;
  }
  const std::size_t rest = atoms.size() - i;
  if (rest == 5 && atoms[i].kind == Kind::Item && atoms[i].min == 0 && atoms[i].max == 1 && !atoms[i].lazy &&
      atoms[i + 1].kind == Kind::Group && plain(atoms[i + 1]) && tag_end(atoms, i + 2)) {
    const std::optional<LiteralItem> optional = item_of(atoms[i].alternatives);
    std::optional<std::vector<Literal>> names = word_alternatives(atoms[i + 1].inner, fold);
    if (optional && names) {
      facts.shape = Shape::NamedTag;
      facts.open = open;
      facts.optional = {*optional};
      facts.names = std::move(*names);
      // Where a match can start: LIT1, then X or the first character of a name.
      std::vector<std::string> next = optional->strings();
      for (const Literal& name : facts.names) {
        for (const std::string& alt : name[0].strings()) {
          if (std::find(next.begin(), next.end(), alt) == next.end()) next.push_back(alt);
        }
      }
      facts.candidate = open;
      if (const std::optional<LiteralItem> item = item_of(next)) facts.candidate.push_back(*item);
    }
    return;
  }
  if (rest == 1 && atoms[i].kind == Kind::Space && star(atoms[i])) {
    facts.shape = Shape::Spaced;
    facts.open = open;
    return;
  }
  if (rest < 2 || atoms[i].kind != Kind::NotGt || !star(atoms[i])) return;
  ++i;
  if (rest == 3 && atoms[i].kind == Kind::Item && atoms[i].alternatives == std::vector<std::string>{"/"} &&
      atoms[i].min == 0 && atoms[i].max == 1 && !atoms[i].lazy && is_item(atoms[i + 1], '>')) {
    facts.shape = Shape::Tag;
    facts.open = open;
    return;
  }
  if (!dot_all || i + 2 > atoms.size() || !is_item(atoms[i], '>')) return;
  ++i;
  const Atom& middle = atoms[i++];
  const bool lazy_dots = middle.kind == Kind::Dot && middle.min == 0 && middle.max == std::string_view::npos && middle.lazy;
  const bool group = middle.kind == Kind::Group && middle.capturing && plain(middle) && middle.inner == ".*?";
  if (!lazy_dots && !group) return;
  const Literal close = literal_run(atoms, i);
  if (close.empty() || i != atoms.size()) return;
  facts.shape = Shape::Element;
  facts.open = open;
  facts.close = close;
  facts.group = group;
}

void read_literals(const std::vector<Atom>& atoms, bool fold, bool multi_line, PatternFacts& facts) {
  Literal run;
  bool at_start = true;
  const auto close_run = [&] {
    if (run.size() > facts.required.size()) facts.required = run;
    run.clear();
  };
  // A shorter prefix or required literal is as true, and cheaper to look for.
  constexpr std::size_t MAX_ITEMS = 64;
  const auto repeat = [](Literal& into, const Literal& what, std::size_t times) {
    for (std::size_t k = 0; k < times && into.size() < MAX_ITEMS; ++k) {
      for (const LiteralItem& item : what) {
        if (into.size() < MAX_ITEMS) into.push_back(item);
      }
    }
  };
  for (const Atom& atom : atoms) {
    // A plain literal: an item, or a non-capturing or capturing group of plain items only.
    std::optional<Literal> literal;
    if (atom.kind == Kind::Item) {
      if (const std::optional<LiteralItem> item = item_of(atom.alternatives)) literal = Literal{*item};
    } else if (atom.kind == Kind::Group && atom.inner.find('|') == std::string_view::npos && !atom.inner.empty()) {
      if (const std::optional<std::vector<Atom>> inner = read_atoms(atom.inner, fold)) {
        std::size_t i = 0;
        Literal items = literal_run(*inner, i);
        if (i == inner->size()) literal = std::move(items);
      }
    }
    if (at_start && literal && atom.min >= 1) repeat(facts.prefix, *literal, atom.min);
    at_start = at_start && literal && plain(atom);
    if (literal && atom.min >= 1) {
      repeat(run, *literal, atom.min);
      if (!plain(atom)) close_run();
    } else {
      close_run();
    }
  }
  close_run();
  // "^\s*LIT": the atoms Other(^), \s*, then plain items.
  if (multi_line && atoms.size() >= 3 && atoms[0].kind == Kind::LineStart && atoms[1].kind == Kind::Space &&
      star(atoms[1])) {
    std::size_t i = 2;
    facts.line_literal = literal_run(atoms, i);
  }
}

}  // namespace

PatternFacts read_pattern_facts(std::string_view p) {
  PatternFacts facts;
  bool fold = false;
  bool dot_all = false;
  bool multi_line = false;
  std::size_t start = 0;
  const std::size_t close = p.find(')');
  const std::string_view letters = close == std::string_view::npos ? std::string_view() : p.substr(2, close - 2);
  if (p.starts_with("(?") && close != std::string_view::npos &&
      letters.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") == std::string_view::npos) {
    for (const char c : letters) {
      if (c == 'i') fold = true;
      else if (c == 's') dot_all = true;
      else if (c == 'm') multi_line = true;
      else return facts;  // U, negations: not followed
    }
    start = close + 1;
  }
  const std::optional<std::vector<Atom>> atoms = read_atoms(p.substr(start), fold);
  if (!atoms) return facts;
  read_literals(*atoms, fold, multi_line, facts);
  read_shape(*atoms, dot_all, fold, facts);
  for (Literal* literal : {&facts.prefix, &facts.required, &facts.line_literal, &facts.open, &facts.close,
                           &facts.optional, &facts.candidate}) {
    literal->prepare();
  }
  for (Literal& name : facts.names) name.prepare();
  return facts;
}
