// Looking for a Literal of pattern_facts.h in a text: sixteen candidates at a time on the
// first two bytes (SSE2), memchr for a single first byte, memmem for plain bytes.
#include <cstring>
#include <string>
#include <string_view>

#include "escpos/pattern_facts.h"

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
  if (!literal.exact.empty()) return text.find(literal.exact, from);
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
    __m128i a[4], b[4];
    for (int k = 0; k < literal.first_count; ++k) a[k] = _mm_set1_epi8(literal.first[k]);
    for (int k = 0; k < literal.second_count; ++k) b[k] = _mm_set1_epi8(literal.second[k]);
    while (i + 17 <= size) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      __m128i hits = _mm_cmpeq_epi8(v, a[0]);
      for (int k = 1; k < literal.first_count; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, a[k]));
      if (literal.second_count > 0) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        __m128i after = _mm_cmpeq_epi8(w, b[0]);
        for (int k = 1; k < literal.second_count; ++k) after = _mm_or_si128(after, _mm_cmpeq_epi8(w, b[k]));
        hits = _mm_and_si128(hits, after);
      }
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (next_passes(at) && literal_at(text, at, literal) != npos) return at;
      }
      i += 16;
    }
    // The rest but the last byte in one block that overlaps what was searched.
    if (i + 1 < size && size >= from + 17) {
      const std::size_t j = size - 17;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
      __m128i hits = _mm_cmpeq_epi8(v, a[0]);
      for (int k = 1; k < literal.first_count; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, a[k]));
      if (literal.second_count > 0) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j + 1));
        __m128i after = _mm_cmpeq_epi8(w, b[0]);
        for (int k = 1; k < literal.second_count; ++k) after = _mm_or_si128(after, _mm_cmpeq_epi8(w, b[k]));
        hits = _mm_and_si128(hits, after);
      }
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      mask &= ~((1u << (i - j)) - 1);  // positions before i were searched already
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = j + static_cast<std::size_t>(__builtin_ctz(mask));
        if (next_passes(at) && literal_at(text, at, literal) != npos) return at;
      }
      i = size - 1;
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
