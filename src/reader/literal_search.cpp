// Looking for a Literal of pattern_facts.h in a text: sixteen candidates at a time on the
// first two bytes (SSE2), memchr for a single first byte, memmem for plain bytes.
#include <cstring>
#include <string>
#include <string_view>

#include "reader/pattern_facts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

LiteralItem LiteralItem::of(const std::vector<std::string>& strings) {
  LiteralItem item;
  for (const std::string& s : strings) {
    Bytes& alt = item.alternatives[item.count++];
    alt.size = static_cast<unsigned char>(s.size());
    std::memcpy(alt.b, s.data(), s.size());
    const unsigned char b = static_cast<unsigned char>(s[0]);
    item.first_byte[b >> 3] = static_cast<unsigned char>(item.first_byte[b >> 3] | (1u << (b & 7)));
    item.one_byte = item.one_byte && s.size() == 1;
  }
  return item;
}

std::vector<std::string> LiteralItem::strings() const {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.emplace_back(alternatives[k].b, alternatives[k].size);
  return out;
}

std::size_t literal_at(std::string_view text, std::size_t at, const Literal& literal) {
  const std::size_t start = at;
  const char* data = text.data();
  for (const LiteralItem& item : literal) {
    if (at >= text.size()) return std::string_view::npos;
    const unsigned char b = static_cast<unsigned char>(data[at]);
    if ((item.first_byte[b >> 3] & (1u << (b & 7))) == 0) return std::string_view::npos;
    if (item.one_byte) {
      ++at;
      continue;
    }
    const std::size_t left = text.size() - at;
    int k = 0;
    for (; k < item.count; ++k) {
      const LiteralItem::Bytes& alt = item.alternatives[k];
      if (alt.b[0] == data[at] && alt.size <= left && (alt.size == 1 || std::memcmp(alt.b + 1, data + at + 1, alt.size - 1) == 0)) {
        break;
      }
    }
    if (k == item.count) return std::string_view::npos;
    at += item.alternatives[k].size;
  }
  return at - start;
}

void Literal::prepare() {
  exact.clear();
  bool all_single = !empty();
  for (const LiteralItem& item : *this) all_single = all_single && item.count == 1;
  if (all_single) {
    for (const LiteralItem& item : *this) exact.append(item.alternatives[0].b, item.alternatives[0].size);
  }
  first_count = 0;
  second_count = 0;
  second_later = !empty();
  if (!empty()) {
    if ((*this)[0].count <= 4) {
      for (int k = 0; k < (*this)[0].count; ++k) first[first_count++] = (*this)[0].alternatives[k].b[0];
    }
    for (int k = 0; k < (*this)[0].count; ++k) second_later = second_later && (*this)[0].alternatives[k].size == 1;
  }
  if (size() > 1 && second_later && (*this)[1].count <= 4) {
    for (int k = 0; k < (*this)[1].count; ++k) second[second_count++] = (*this)[1].alternatives[k].b[0];
  }
  prepared = true;
}

#if defined(__SSE2__)
namespace {

// The candidates of `literal` from `from` on, sixteen at a time, with the first and second
// byte sets held in registers (F and S of them). Gives the position, npos when there is
// none, or npos - 1 when only the last byte of the text is left to look at.
template <int F, int S>
std::size_t sse2_scan(std::string_view text, std::size_t from, const Literal& literal, const LiteralItem* next) {
  constexpr std::size_t npos = std::string_view::npos;
  const char* data = text.data();
  const std::size_t size = text.size();
  __m128i a[F > 0 ? F : 1];
  __m128i b[S > 0 ? S : 1];
  for (int k = 0; k < F; ++k) a[k] = _mm_set1_epi8(literal.first[k]);
  for (int k = 0; k < S; ++k) b[k] = _mm_set1_epi8(literal.second[k]);
  const auto candidates = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i hits = _mm_cmpeq_epi8(v, a[0]);
    for (int k = 1; k < F; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, a[k]));
    if constexpr (S > 0) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
      __m128i after = _mm_cmpeq_epi8(w, b[0]);
      for (int k = 1; k < S; ++k) after = _mm_or_si128(after, _mm_cmpeq_epi8(w, b[k]));
      hits = _mm_and_si128(hits, after);
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  const auto verify = [&](std::size_t base, unsigned mask) -> std::size_t {
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(mask));
      if (next != nullptr) {
        if (at + 1 >= size) continue;
        const unsigned char c = static_cast<unsigned char>(data[at + 1]);
        if ((next->first_byte[c >> 3] & (1u << (c & 7))) == 0) continue;
      }
      if (literal_at(text, at, literal) != npos) return at;
    }
    return npos;
  };
  std::size_t i = from;
  for (; i + 17 <= size; i += 16) {
    const unsigned mask = candidates(i);
    if (mask != 0) {
      const std::size_t at = verify(i, mask);
      if (at != npos) return at;
    }
  }
  if (i + 1 >= size) return i + 1 == size ? npos - 1 : npos;
  if (size < 17) return i == from ? npos - 2 : npos - 1;  // too short for a block: the caller's loop
  // The rest but the last byte in one block that overlaps what was searched.
  const std::size_t j = size - 17;
  const std::size_t at = verify(j, candidates(j) & ~((1u << (i - j)) - 1));
  return at != npos ? at : npos - 1;
}

// Plain bytes (two or more): the candidates are the positions of their first two bytes.
std::size_t sse2_find_exact(std::string_view text, std::size_t from, const std::string& exact) {
  constexpr std::size_t npos = std::string_view::npos;
  const char* data = text.data();
  const std::size_t size = text.size();
  if (size < exact.size() || from > size - exact.size()) return npos;
  const std::size_t last = size - exact.size();  // the last position where `exact` fits
  const __m128i a = _mm_set1_epi8(exact[0]);
  const __m128i b = _mm_set1_epi8(exact[1]);
  std::size_t i = from;
  for (; i + 17 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(w, b))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (at > last) return npos;
      if (std::memcmp(data + at + 2, exact.data() + 2, exact.size() - 2) == 0) return at;
    }
  }
  for (; i <= last; ++i) {
    if (data[i] == exact[0] && std::memcmp(data + i + 1, exact.data() + 1, exact.size() - 1) == 0) return i;
  }
  return npos;
}

// sse2_scan for the sizes of the byte sets at hand; npos - 2: not searched.
std::size_t sse2_search(std::string_view text, std::size_t from, const Literal& literal, const LiteralItem* next) {
  switch (literal.first_count * 8 + literal.second_count) {
    case 1 * 8 + 0: return sse2_scan<1, 0>(text, from, literal, next);
    case 1 * 8 + 1: return sse2_scan<1, 1>(text, from, literal, next);
    case 1 * 8 + 2: return sse2_scan<1, 2>(text, from, literal, next);
    case 1 * 8 + 3: return sse2_scan<1, 3>(text, from, literal, next);
    case 2 * 8 + 0: return sse2_scan<2, 0>(text, from, literal, next);
    case 2 * 8 + 2: return sse2_scan<2, 2>(text, from, literal, next);
    case 3 * 8 + 0: return sse2_scan<3, 0>(text, from, literal, next);
    default: return std::string_view::npos - 2;
  }
}

}  // namespace
#endif

std::size_t find_literal(std::string_view text, std::size_t from, const Literal& given) {
  constexpr std::size_t npos = std::string_view::npos;
  if (given.empty()) return from <= text.size() ? from : npos;
  Literal local;
  const Literal* prepared = &given;
  if (!given.prepared) {
    local = given;
    local.prepare();
    prepared = &local;
  }
  const Literal& literal = *prepared;
  if (!literal.exact.empty()) {
#if defined(__SSE2__)
    if (literal.exact.size() >= 2) return sse2_find_exact(text, from, literal.exact);
#endif
    return text.find(literal.exact, from);
  }
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
  // The second item's first byte, tested per candidate when it cannot join the search.
  const LiteralItem* next = literal.size() > 1 && literal.second_later && literal.second_count == 0 ? &literal[1] : nullptr;
  const auto next_passes = [&](std::size_t at) {
    if (next == nullptr) return true;
    if (at + 1 >= size) return false;
    const unsigned char b = static_cast<unsigned char>(data[at + 1]);
    return (next->first_byte[b >> 3] & (1u << (b & 7))) != 0;
  };
  if (literal.first_count == 1 && literal.second_count == 0) {
    // One possible first byte and nothing to pair it with in the search: memchr.
    while (i < size) {
      const void* hit = std::memchr(data + i, literal.first[0], size - i);
      if (hit == nullptr) return npos;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      if (next_passes(at) && literal_at(text, at, literal) != npos) return at;
      i = at + 1;
    }
    return npos;
  }
#if defined(__SSE2__)
  if (literal.first_count > 0) {
    const std::size_t found = sse2_search(text, i, literal, next);
    if (found == npos - 1) {
      i = size - 1;  // all but the last byte were searched
    } else if (found != npos - 2) {
      return found;
    }
  }
#endif
  const LiteralItem& head = literal[0];
  for (; i < size; ++i) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    if ((head.first_byte[b >> 3] & (1u << (b & 7))) != 0 && next_passes(i) && literal_at(text, i, literal) != npos) {
      return i;
    }
  }
  return npos;
}
