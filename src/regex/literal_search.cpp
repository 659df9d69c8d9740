// Looking for a Literal of pattern_facts.h in a text, the search that lets the replace loop
// skip RE2: sixteen candidate positions at a time on two neighbouring bytes (SSE2), or 32 to 64
// with AVX2 where the processor has it and much text is left (a pass over a whole page),
// verified by one word compare for ASCII letters and bytes, by memcmp for plain bytes and by
// literal_at otherwise; memchr for a lone first byte. Its results are those of a byte-by-byte
// scan, which the literal tests check at the sizes where the loops hand over, and RE2 confirms
// through the randomised tests and the fuzz target that match every reader pattern with and
// without the layer.
#include <cstring>
#include <string>
#include <string_view>

#include "base/cpu_features.h"
#include "regex/pattern_facts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_AVX2_SCAN 1
#endif

std::optional<LiteralItem> LiteralItem::of(const std::vector<std::string>& strings) {
  if (strings.size() > MAX) return std::nullopt;
  LiteralItem item;
  for (const std::string& s : strings) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    Bytes& alt = item.alternatives[item.count++];
    alt.size = static_cast<unsigned char>(s.size());
    std::memcpy(alt.b, s.data(), s.size());
    const unsigned char b = static_cast<unsigned char>(s[0]);
    item.first_byte[b >> 3] = static_cast<unsigned char>(item.first_byte[b >> 3] | (1u << (b & 7)));
    item.one_byte = item.one_byte && s.size() == 1;
  }
  return item;
}

namespace {

// The ASCII fast path of match_at (see Literal::fast_size): 1 matched, 0 not, -1 undecided.
int fast_match_at(std::string_view text, std::size_t& at, const Literal& literal) {
  const std::size_t n = literal.fast_size;
  if (n <= 8 && at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if ((((word | literal.fold_word) ^ literal.folded_word) & literal.size_mask) == 0) {
      at += n;
      return 1;
    }
    return literal.wide ? -1 : 0;
  }
  if (at + n <= text.size()) {
    const char* data = text.data() + at;
    std::size_t i = 0;
    while (i < n && static_cast<char>(data[i] | literal.fold_bits[i]) == literal.folded[i]) ++i;
    if (i == n) {
      at += n;
      return 1;
    }
  }
  return literal.wide ? -1 : 0;
}

// literal_at's loop: whether `literal` matches at `at`, and where it ends (`at` moved there).
bool match_at(std::string_view text, std::size_t& at, const Literal& literal) {
  if (literal.prepared && literal.fast_size > 0) {
    const int fast = fast_match_at(text, at, literal);
    if (fast >= 0) return fast == 1;
  }
  const char* data = text.data();
  for (const LiteralItem& item : literal) {
    if (at >= text.size() || !item.starts(static_cast<unsigned char>(data[at]))) return false;
    if (item.one_byte) {
      ++at;
      continue;
    }
    const std::size_t left = text.size() - at;
    int k = 0;
    for (; k < item.count; ++k) {
      const LiteralItem::Bytes& alt = item.alternatives[k];
      if (alt.b[0] == data[at] && alt.size <= left &&
          (alt.size == 1 || std::memcmp(alt.b + 1, data + at + 1, alt.size - 1) == 0)) {
        break;
      }
    }
    if (k == item.count) return false;
    at += item.alternatives[k].size;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> literal_at_any(std::string_view text, std::size_t at, const Literal& literal) {
  std::size_t end = at;
  if (!match_at(text, end, literal)) return std::nullopt;
  return end - at;
}

// The fast path's byte and fold bit for one item, or false when the item is not of its kind.
bool fast_item(const LiteralItem& item, char& folded, char& bits, bool& wide) {
  const auto& alt = item.alternatives;
  if (item.count == 1 && alt[0].size == 1) {
    folded = alt[0].b[0];
    bits = 0;
    return true;
  }
  if (item.count < 2 || alt[0].size != 1 || alt[1].size != 1) return false;
  const char lower = alt[0].b[0], upper = alt[1].b[0];
  if (lower < 'a' || lower > 'z' || upper != lower - 0x20) return false;
  for (int k = 2; k < item.count; ++k) {
    if (alt[k].size == 1) return false;
  }
  wide = wide || item.count > 2;
  folded = lower;
  bits = 0x20;
  return true;
}

void Literal::prepare() {
  first_count = 0;
  second_count = 0;
  test_second = false;
  byte_pair = size() == 2 && (*this)[0].one_byte && (*this)[1].one_byte;
  fast_size = 0;
  wide = false;
  prepared = true;
  if (empty()) return;
  if (size() <= sizeof folded) {
    std::size_t n = 0;
    while (n < size() && fast_item((*this)[n], folded[n], fold_bits[n], wide)) ++n;
    if (n == size()) fast_size = static_cast<unsigned char>(n);
  }
  if (fast_size > 0 && fast_size <= 8) {
    char bytes[8] = {}, bits[8] = {};
    std::memcpy(bytes, folded, fast_size);
    std::memcpy(bits, fold_bits, fast_size);
    std::memcpy(&folded_word, bytes, 8);
    std::memcpy(&fold_word, bits, 8);
    std::memset(&size_mask, 0xFF, fast_size);
  }
  folded_only = fast_size > 0 && !wide;
  if (fast_size >= 2) {
    std::memset(lanes[0], folded[0], 16);
    std::memset(lanes[1], fold_bits[0], 16);
    std::memset(lanes[2], folded[1], 16);
    std::memset(lanes[3], fold_bits[1], 16);
  }
  exact.clear();
  for (const LiteralItem& item : *this) {
    if (item.count != 1) {
      exact.clear();
      break;
    }
    exact.append(item.alternatives[0].b, item.alternatives[0].size);
  }
  const LiteralItem& head = (*this)[0];
  if (head.count <= 4) {
    for (int k = 0; k < head.count; ++k) first[first_count++] = head.alternatives[k].b[0];
  }
  if (size() < 2 || !head.one_byte) return;  // the second item does not start one byte later
  if ((*this)[1].count <= 4) {
    for (int k = 0; k < (*this)[1].count; ++k) second[second_count++] = (*this)[1].alternatives[k].b[0];
  } else {
    test_second = true;
  }
}

namespace {

bool next_passes(std::string_view text, std::size_t at, const Literal& literal) {
  if (!literal.test_second) return true;
  return at + 1 < text.size() && literal[1].starts(static_cast<unsigned char>(text[at + 1]));
}

bool matches_at(std::string_view text, std::size_t at, const Literal& literal) {
  return next_passes(text, at, literal) && match_at(text, at, literal);
}

// Where a block scan stopped: at the match it found, or where it left the rest of the text
// to the byte loop. (Sixteen bytes, so that it comes back in registers.)
struct BlockScan {
  std::size_t position;
  bool found;
};

#if defined(KIV_AVX2_SCAN)
// Read once as the program starts; a search before that (another file's static initialiser)
// takes the SSE2 loops, which find the same.
const bool AVX2 = processor_has_avx2();

bool has_avx2() { return AVX2; }

// The candidates of `literal` among the 32 positions from `p` (which has 33 bytes), with the
// first and second byte sets of sse2_scan below.
template <int F, int S>
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t set_hits_avx2(const char* p, const __m256i* a,
                                                                             const __m256i* b) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i hits = _mm256_cmpeq_epi8(v, a[0]);
  for (int k = 1; k < F; ++k) hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(v, a[k]));
  if constexpr (S > 0) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    __m256i after = _mm256_cmpeq_epi8(w, b[0]);
    for (int k = 1; k < S; ++k) after = _mm256_or_si256(after, _mm256_cmpeq_epi8(w, b[k]));
    hits = _mm256_and_si256(hits, after);
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

#endif

#if defined(__SSE2__)

// The candidates of `literal` from `from` on, in whole blocks of sixteen, with the first and
// second byte sets held in registers (F and S of them).
template <int F, int S>
BlockScan sse2_scan(std::string_view text, std::size_t from, const Literal& literal) {
  const char* data = text.data();
  __m128i a[F];
  __m128i b[S > 0 ? S : 1];
  for (int k = 0; k < F; ++k) a[k] = _mm_set1_epi8(literal.first[k]);
  for (int k = 0; k < S; ++k) b[k] = _mm_set1_epi8(literal.second[k]);
  // The candidates among the sixteen positions from `p` (which has seventeen bytes).
  const auto hits_at = [&](const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_cmpeq_epi8(v, a[0]);
    for (int k = 1; k < F; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, a[k]));
    if constexpr (S > 0) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      __m128i after = _mm_cmpeq_epi8(w, b[0]);
      for (int k = 1; k < S; ++k) after = _mm_or_si128(after, _mm_cmpeq_epi8(w, b[k]));
      hits = _mm_and_si128(hits, after);
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  std::size_t i = from;
  for (; i + 17 <= text.size(); i += 16) {  // 17: the second-byte load reads one further
    for (unsigned mask = hits_at(data + i); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (matches_at(text, at, literal)) return {at, true};
    }
  }
  if (i >= text.size()) return {i, false};
  // The last sixteen bytes or fewer, from a zero-padded copy; candidates past the end are
  // masked off and the rest are checked against the text itself.
  char tail[32] = {};
  const std::size_t rest = text.size() - i;
  std::memcpy(tail, data + i, rest);
  for (unsigned mask = hits_at(tail) & ((1u << rest) - 1); mask != 0; mask &= mask - 1) {
    const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
    if (matches_at(text, at, literal)) return {at, true};
  }
  return {text.size(), false};
}

#if defined(KIV_AVX2_SCAN)
// sse2_scan's loop over 32 positions at a time, for the long searches; stops where fewer than
// 33 bytes are left.
template <int F, int S>
[[gnu::target("avx2")]] BlockScan avx2_scan(std::string_view text, std::size_t i, const Literal& literal) {
  __m256i a[F];
  __m256i b[S > 0 ? S : 1];
  for (int k = 0; k < F; ++k) a[k] = _mm256_set1_epi8(literal.first[k]);
  for (int k = 0; k < S; ++k) b[k] = _mm256_set1_epi8(literal.second[k]);
  for (; i + 33 <= text.size(); i += 32) {  // 33: the second-byte load reads one further
    for (std::uint32_t mask = set_hits_avx2<F, S>(text.data() + i, a, b); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (matches_at(text, at, literal)) return {at, true};
    }
  }
  return {i, false};
}
#endif

// The byte sets' scan: AVX2 first for a long search, then SSE2 for the rest.
template <int F, int S>
BlockScan set_scan(std::string_view text, std::size_t from, const Literal& literal) {
#if defined(KIV_AVX2_SCAN)
  if (text.size() - from >= 256 && has_avx2()) {
    const BlockScan scan = avx2_scan<F, S>(text, from, literal);
    if (scan.found) return scan;
    from = scan.position;
  }
#endif
  return sse2_scan<F, S>(text, from, literal);
}

// set_scan for the sizes of byte sets that the reader's patterns have; other sizes are
// left to the byte loop.
BlockScan block_scan(std::string_view text, std::size_t from, const Literal& literal) {
  switch (literal.first_count * 8 + literal.second_count) {
    case 1 * 8 + 1: return set_scan<1, 1>(text, from, literal);
    case 1 * 8 + 2: return set_scan<1, 2>(text, from, literal);
    case 1 * 8 + 3: return set_scan<1, 3>(text, from, literal);
    case 2 * 8 + 0: return set_scan<2, 0>(text, from, literal);
    case 2 * 8 + 2: return set_scan<2, 2>(text, from, literal);
    case 3 * 8 + 0: return set_scan<3, 0>(text, from, literal);
    default: return {from, false};
  }
}

#else

BlockScan block_scan(std::string_view, std::size_t from, const Literal&) { return {from, false}; }

#endif

#if defined(KIV_AVX2_SCAN)
// find_exact's loop over 32 candidate starts at a time, the pair at offset `k` of each; stops
// where fewer than 33 bytes are left after the pair.
[[gnu::target("avx2")]] BlockScan exact_scan_avx2(std::string_view text, std::size_t i, const std::string& exact,
                                                  std::size_t k) {
  const char* data = text.data();
  const std::size_t last = text.size() - exact.size();
  const __m256i a = _mm256_set1_epi8(exact[k]), b = _mm256_set1_epi8(exact[k + 1]);
  for (; i + k + 33 <= text.size(); i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + k));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + k + 1));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(w, b))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at > last) return {text.size(), false};
      if (std::memcmp(data + at, exact.data(), exact.size()) == 0) return {at, true};
    }
  }
  return {i, false};
}
#endif

// Plain bytes (two or more), sixteen candidate positions at a time on two neighbouring bytes:
// the first pair that differs, so that a run of one byte ("--------\n--------\n", a separator
// run) is not a candidate at each of its positions. Candidates come in the order of their
// starts, so the first that verifies is the leftmost match.
std::optional<std::size_t> find_exact(std::string_view text, std::size_t from, const std::string& exact) {
  if (text.size() < exact.size() || from > text.size() - exact.size()) return std::nullopt;
  const std::size_t last = text.size() - exact.size();  // the last position where `exact` fits
  std::size_t k = 0;  // the pair's offset in `exact`
  while (k + 2 < exact.size() && exact[k] == exact[k + 1]) ++k;
  if (exact[k] == exact[k + 1]) k = 0;
  const char* data = text.data();
  std::size_t i = from;
#if defined(KIV_AVX2_SCAN)
  if (text.size() - from >= 256 && has_avx2()) {
    const BlockScan scan = exact_scan_avx2(text, i, exact, k);
    if (scan.found) return scan.position;
    i = scan.position;
  }
#endif
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(exact[k]);
  const __m128i b = _mm_set1_epi8(exact[k + 1]);
  for (; i + k + 17 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + k));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + k + 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(w, b))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at > last) return std::nullopt;
      if (std::memcmp(data + at, exact.data(), exact.size()) == 0) return at;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (data[i + k] == exact[k] && std::memcmp(data + i, exact.data(), exact.size()) == 0) return i;
  }
  return std::nullopt;
}

// One possible first byte, and no second byte to pair it with: memchr.
std::optional<std::size_t> find_by_first_byte(std::string_view text, std::size_t from, const Literal& literal) {
  const char* data = text.data();
  for (std::size_t i = from; i < text.size();) {
    const void* hit = std::memchr(data + i, literal.first[0], text.size() - i);
    if (hit == nullptr) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (literal.byte_pair) {
      if (at + 1 < text.size() && literal[1].starts(static_cast<unsigned char>(text[at + 1]))) return at;
    } else if (matches_at(text, at, literal)) {
      return at;
    }
    i = at + 1;
  }
  return std::nullopt;
}

// Whether the ASCII bytes of a `folded` literal (see Literal::fast_size) are at `at`.
[[gnu::always_inline]] inline bool folded_at(const char* data, std::size_t size, std::size_t at, const Literal& literal) {
  const std::size_t n = literal.fast_size;
  if (n <= 8 && at + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    return (((word | literal.fold_word) ^ literal.folded_word) & literal.size_mask) == 0;
  }
  if (at + n > size) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (static_cast<char>(data[at + k] | literal.fold_bits[k]) != literal.folded[k]) return false;
  }
  return true;
}

}  // namespace

// A literal of ASCII bytes and letters in both cases, with no other alternative (not `wide`):
// sixteen candidate positions at a time on the first two bytes, folded, each verified as one
// word. This is the reader's usual literal ("<tr", "</td>"), so it is the path to keep short.
#if defined(KIV_AVX2_SCAN)

namespace {

// The candidates among the 32 positions from `p` (which has 33 bytes): first and second byte, folded.
template <bool FOLD_FIRST>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i folded_hits_avx2(const char* p, __m256i f0, __m256i b0,
                                                                          __m256i f1, __m256i b1) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (FOLD_FIRST) v = _mm256_or_si256(v, b0);  // a first byte like '<' has nothing to fold
  const __m256i w = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), b1);
  return _mm256_and_si256(_mm256_cmpeq_epi8(v, f0), _mm256_cmpeq_epi8(w, f1));
}

// find_folded's scan over sixty-four positions at a time with AVX2, for the long searches of
// whole pages (most passes find few matches in a page): the first candidate that verifies,
// or where fewer than 65 bytes were left for the loop after it.
template <bool FOLD_FIRST>
[[gnu::target("avx2")]] BlockScan folded_scan_avx2(const char* data, std::size_t size, std::size_t i,
                                                   const Literal& literal) {
  const __m256i f0 = _mm256_set1_epi8(literal.folded[0]), b0 = _mm256_set1_epi8(literal.fold_bits[0]);
  const __m256i f1 = _mm256_set1_epi8(literal.folded[1]), b1 = _mm256_set1_epi8(literal.fold_bits[1]);
  for (; i + 65 <= size; i += 64) {  // 65: the second-byte load reads one further
    const __m256i low = folded_hits_avx2<FOLD_FIRST>(data + i, f0, b0, f1, b1);
    const __m256i high = folded_hits_avx2<FOLD_FIRST>(data + i + 32, f0, b0, f1, b1);
    if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
    std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
                         (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (folded_at(data, size, at, literal)) return {at, true};
    }
  }
  return {i, false};
}

}  // namespace

#endif

std::optional<std::size_t> find_folded_short(std::string_view text, std::size_t from, const Literal& literal) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const auto lane = [](const char(&bytes)[16]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); };
  const __m128i f0 = lane(literal.lanes[0]), b0 = lane(literal.lanes[1]);
  const __m128i f1 = lane(literal.lanes[2]), b1 = lane(literal.lanes[3]);
  // The candidates among the sixteen positions from `p` (which has seventeen bytes).
  const auto hits = [&](const char* p) {
    const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), b0);
    const __m128i w = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), b1);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, f0), _mm_cmpeq_epi8(w, f1))));
  };
  for (; i + 17 <= size; i += 16) {  // 17: the second-byte load reads one further
    for (unsigned mask = hits(data + i); mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (folded_at(data, size, at, literal)) return at;
    }
  }
  if (size >= 17 && i + 1 < size) {
    // The rest as the last seventeen bytes, the positions before `i` masked off; the last
    // position is left out, since a literal of two bytes cannot start there.
    const std::size_t base = size - 17;
    for (unsigned mask = hits(data + base) & ~((1u << (i - base)) - 1); mask != 0; mask &= mask - 1) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(mask));
      if (folded_at(data, size, at, literal)) return at;
    }
    return std::nullopt;
  }
#endif
  for (; i + literal.fast_size <= size; ++i) {
    if (static_cast<char>(data[i] | literal.fold_bits[0]) == literal.folded[0] && folded_at(data, size, i, literal)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_folded_long(std::string_view text, std::size_t from, const Literal& literal) {
#if defined(KIV_AVX2_SCAN)
  if (has_avx2()) {
    const BlockScan scan = literal.fold_bits[0] != 0 ? folded_scan_avx2<true>(text.data(), text.size(), from, literal)
                                                     : folded_scan_avx2<false>(text.data(), text.size(), from, literal);
    if (scan.found) return scan.position;
    from = scan.position;
  }
#endif
  return find_folded_short(text, from, literal);
}

namespace {

std::optional<std::size_t> find_prepared(std::string_view text, std::size_t from, const Literal& literal) {
  if (literal.fast_size >= 2 && !literal.wide) return find_folded_long(text, from, literal);
  if (literal.exact.size() > 1) return find_exact(text, from, literal.exact);
  if (literal.first_count == 1 && literal.second_count == 0) return find_by_first_byte(text, from, literal);
  const BlockScan scan = block_scan(text, from, literal);
  if (scan.found) return scan.position;
  for (std::size_t i = scan.position; i < text.size(); ++i) {
    if (literal[0].starts(static_cast<unsigned char>(text[i])) && matches_at(text, i, literal)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_literal_any(std::string_view text, std::size_t from, const Literal& literal) {
  if (literal.empty()) return from <= text.size() ? std::optional(from) : std::nullopt;
  if (from >= text.size()) return std::nullopt;  // the empty rest of an attribute-less tag, often
  if (literal.prepared) return find_prepared(text, from, literal);
  Literal local = literal;
  local.prepare();
  return find_prepared(text, from, local);
}
