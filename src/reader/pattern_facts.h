// Facts read off a pattern's text that let the replace loop skip work without changing any
// result: a literal every match starts with, a literal every match contains, and, for a few
// simple shapes, where the matches are, found by substring searches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One pattern character, as the byte strings it matches in a text: one string for a plain
// character, both ASCII cases under (?i) (and U+017F for s, U+212A for k, which RE2 folds
// with them), or the members of a class of ASCII non-letters ("[1-6]"). The alternatives
// start with different bytes.
struct LiteralItem {
  static constexpr int MAX = 10;
  struct Bytes {
    char b[4];
    unsigned char size;
  };
  Bytes alternatives[MAX];
  int count = 0;
  bool one_byte = true;              // every alternative is one byte
  unsigned char first_byte[32] = {};  // bit set of the alternatives' first bytes

  static LiteralItem of(const std::vector<std::string>& strings);  // at most MAX, each at most 4 bytes
  std::vector<std::string> strings() const;
  bool operator==(const LiteralItem& other) const { return strings() == other.strings(); }
};

// A run of pattern characters, with what find_literal needs, filled in by prepare().
struct Literal : std::vector<LiteralItem> {
  using std::vector<LiteralItem>::vector;
  bool prepared = false;
  std::string exact;        // every item has one alternative: their bytes
  char first[4] = {};       // the first item's first bytes, when at most 4 (count 0: more)
  int first_count = 0;
  char second[4] = {};      // the same for the second item, when it starts one byte later
  int second_count = 0;
  bool second_later = false;  // the second item starts one byte after the first
  void prepare();
};

// The shapes whose matches a substring search finds; LIT1 and LIT2 are Literals.
enum class Shape {
  None,
  Element,    // (?s...)LIT1[^>]*>.*?LIT2, or with (.*?): from LIT1 to the first LIT2 after the first '>'
  Tag,        // LIT1[^>]*/?>: from LIT1 to the first '>' after it
  NamedTag,   // LIT1X?(W1|W2|...)[^>]*/?>: the same, where a name Wn follows LIT1, or LIT1 and X
  Spaced,     // LIT1\s*: LIT1 and the White_Space after it
  Run,        // C{m,} or C+: a run of at least m characters C
};

struct PatternFacts {
  Literal prefix;         // every match starts with it (empty: unknown)
  Literal required;       // every match contains it (empty: unknown)
  // "(?m)^\s*LIT...": a match starts within the White_Space run that ends at an occurrence
  // of LIT (so at or after the start of the run before the first LIT from a position).
  Literal line_literal;
  Shape shape = Shape::None;
  Literal open;           // LIT1, or C for Run
  Literal close;          // LIT2
  Literal optional;       // X of NamedTag (empty: none)
  std::vector<Literal> names;  // W1, W2, ... of NamedTag
  Literal candidate;      // NamedTag: LIT1 and one item for X or the first character of a name
  std::size_t run_min = 0;
  bool group = false;     // Element with (.*?) as group 1
};

PatternFacts read_pattern_facts(std::string_view pattern);

// The length of the bytes that `literal` matches at `at`, or npos.
std::size_t literal_at(std::string_view text, std::size_t at, const Literal& literal);

// The first position at or after `from` where `literal` matches, or npos.
std::size_t find_literal(std::string_view text, std::size_t from, const Literal& literal);
