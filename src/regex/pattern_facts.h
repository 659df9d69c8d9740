// The acceleration layer's facts about a pattern, read off its text: a literal every match
// starts with, one every match contains, for simple shapes where the matches are, and for the
// reader's other patterns which scan of pattern_scans.h finds them. They let the replace loop
// run substring searches instead of RE2 (about 3x on a receipt, and RE2 need not compile);
// they are proved equal to RE2 by the randomised tests of regex_replace_test.cpp and by the
// fuzz target, which match every reader pattern both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
  bool one_byte = true;               // every alternative is one byte
  unsigned char first_byte[32] = {};  // bit set of the alternatives' first bytes

  // At most MAX strings of 1 to 4 bytes, or nullopt.
  static std::optional<LiteralItem> of(const std::vector<std::string>& strings);
  bool starts(unsigned char b) const { return (first_byte[b >> 3] & (1u << (b & 7))) != 0; }
};

// A run of pattern characters, with what find_literal needs, filled in by prepare().
struct Literal : std::vector<LiteralItem> {
  using std::vector<LiteralItem>::vector;
  bool prepared = false;
  std::string exact;  // every item has one alternative: their bytes
  // The first bytes of the first item and of the second (when it starts one byte later), at
  // most 4 of each (count 0: more, or none).
  char first[4] = {};
  int first_count = 0;
  char second[4] = {};
  int second_count = 0;
  bool test_second = false;  // the second item has more first bytes: tested per candidate
  bool byte_pair = false;    // two items of one-byte alternatives: the two bytes decide a match
  // Every item one byte, or an ASCII letter in both cases (and perhaps U+017F or U+212A):
  // then a match of ASCII bytes is `folded` after OR-ing the text with `fold_bits` (0x20 on
  // the letters), and only a literal with `wide` alternatives can match otherwise.
  unsigned char fast_size = 0;  // 0: not of this kind (or more than 16 items)
  bool wide = false;
  bool folded_only = false;  // prepared, of this kind and not `wide`: the inline paths below
  char folded[16] = {};
  char fold_bits[16] = {};
  std::uint64_t folded_word = 0, fold_word = 0, size_mask = 0;  // the first 8 of them, as one word
  char lanes[4][16] = {};  // folded[0], fold_bits[0], folded[1], fold_bits[1], sixteen times each
  void prepare();
};

// The shapes whose matches substring searches find; OPEN and CLOSE are Literals.
enum class Shape {
  None,
  Element,  // (?s)OPEN[^>]*>.*?CLOSE, or (.*?) as group 1: OPEN to the first CLOSE after its first '>';
            // OPEN may end in \b after a word character ("<head\b")
  Spaced,   // OPEN\s*: OPEN and the White_Space after it
  NamedTag, // OPENX?(W1|W2|...)[^>]*/?>: OPEN, or OPEN and X, where a name Wn follows, to the first '>'
  Tag,      // OPEN[^>]*/?> or OPEN[^>]*>: OPEN to the first '>' after it
  Repeat,   // OPEN{n,} or (?:OPEN){n,}: n or more OPENs in a row, as many as there are
};

// The reader's patterns that are no simple shape, each matched by a scan of its own written
// from the pattern's backtracking order (pattern_scans.cpp), by the exact pattern text.
enum class Scan {
  None,
  QrAssignment,   // var\s+_qrUrl\s*=\s*["']([^"']+)["']
  LogoImage,      // (?is)<div[^>]*class="rp-logo"[^>]*>.*?<img[^>]+src="([^"]+)"
  SeparatorDiv,   // (?i)<div[^>]*class="sep"[^>]*>\s*</div>
  SubTitle,       // (?is)<p[^>]*class="[^"]*sub-title[^"]*"[^>]*>(.*?)</p>
  CentredParagraph,  // (?is)<p[^>]*(?:class="[^"]*center[^"]*"|style="[^"]*text-align:\s*center)[^>]*>(.*?)</p>
  Caption,        // (?m)^\s*扫码(开票|关注|领券|下单)\s*$
  BareLink,       // (?m)^\s*https?://\S+\s*$
};

struct PatternFacts {
  Literal prefix;    // every match starts with it (empty: unknown)
  Literal required;  // every match contains it (empty: unknown)
  // "(?m)^\s*LIT...": a match starts within the White_Space run that ends at an occurrence
  // of LIT (so at or after the start of the run before the first LIT from a position).
  Literal line_literal;
  Shape shape = Shape::None;
  Literal open;
  Literal close;
  bool group = false;          // Element with (.*?) as group 1
  Literal optional;            // X of NamedTag
  std::vector<Literal> names;  // W1, W2, ... of NamedTag
  Literal candidate;           // NamedTag: OPEN, then X or the first character of a name; Repeat: OPEN n times
  bool captures = false;       // a shape's pattern has a capturing group
  bool boundary = false;       // Element: OPEN is followed by \b
  std::size_t repeat_min = 0;  // Repeat: n
  Scan scan = Scan::None;
};

PatternFacts read_pattern_facts(std::string_view pattern);

// The pattern characters of `text` (no meta characters) as a prepared Literal, each letter in
// the cases that (?i) folds together when `fold` is set.
Literal literal_of(std::string_view text, bool fold);

// The first '>' at or after `from` (npos: none): most tags close right after their name, so
// the byte at `from` is looked at before memchr is called.
inline std::size_t tag_end_from(std::string_view text, std::size_t from) {
  if (from < text.size() && text[from] == '>') return from;
  return text.find('>', from);
}

// The length of the bytes that `literal` matches at `at`, or nullopt.
std::optional<std::size_t> literal_at_any(std::string_view text, std::size_t at, const Literal& literal);
inline std::optional<std::size_t> literal_at(std::string_view text, std::size_t at, const Literal& literal) {
  // The usual case inline: a folded ASCII literal without other alternatives, one word compare.
  if (literal.folded_only) {
    const std::size_t n = literal.fast_size;
    if (n <= 8 && at + 8 <= text.size()) {
      std::uint64_t word;
      __builtin_memcpy(&word, text.data() + at, 8);
      if ((((word | literal.fold_word) ^ literal.folded_word) & literal.size_mask) != 0) return std::nullopt;
      return n;
    }
    if (at > text.size() || text.size() - at < n) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k) {
      if (static_cast<char>(text[at + k] | literal.fold_bits[k]) != literal.folded[k]) return std::nullopt;
    }
    return n;
  }
  return literal_at_any(text, at, literal);
}

// The first position at or after `from` where `literal` matches, or nullopt. An empty
// literal matches at `from`.
std::optional<std::size_t> find_literal_any(std::string_view text, std::size_t from, const Literal& literal);
// find_literal for a prepared folded ASCII literal of two bytes or more without other
// alternatives: sixteen positions at a time, or (for the long searches) sixty-four with AVX2.
std::optional<std::size_t> find_folded_short(std::string_view text, std::size_t from, const Literal& literal);
std::optional<std::size_t> find_folded_long(std::string_view text, std::size_t from, const Literal& literal);
inline std::optional<std::size_t> find_literal(std::string_view text, std::size_t from, const Literal& literal) {
  if (literal.folded_only && literal.fast_size >= 2) {
    return text.size() - from < 256 ? find_folded_short(text, from, literal) : find_folded_long(text, from, literal);
  }
  return find_literal_any(text, from, literal);
}
