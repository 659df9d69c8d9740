// UTF-8 by the rules of RFC 3629 and the WHATWG decoder, White_Space and the column rule; the
// readings of whole texts go 32 bytes at a time with AVX2 where the processor has it, else 16
// with SSE2, and hand what they cannot vouch for to the byte-wise reading.
#include "base/utf8.h"

#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_UTF8_AVX2 1
#endif

#include "base/cpu_features.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// One sequence that does not start with an ASCII byte, as the WHATWG decoder reads it.
struct Sequence {
  char32_t code_point;  // U+FFFD when ill-formed
  std::size_t length;   // the sequence, or the maximal subpart of an ill-formed one
  bool well_formed;
  bool truncated;       // ill-formed only because the text ends inside it
};

Sequence read_sequence(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t needed;
  char32_t cp;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte's range shuts out overlong forms, surrogates and values past U+10FFFF.
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
    needed = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    needed = 3;
    cp = b0 & 0x07;
  } else {
    return {REPLACEMENT, 1, false, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i, ++length) {
    // A byte outside the allowed range ends the maximal subpart and is read again.
    if (pos + length >= text.size()) return {REPLACEMENT, length, false, true};
    const unsigned char b = byte(pos + length);
    if (b < lower || b > upper) return {REPLACEMENT, length, false, false};
    cp = (cp << 6) | (b & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {cp, length, true, false};
}

}  // namespace

char32_t decode_utf8_rest(std::string_view text, std::size_t& pos) {
  const Sequence s = read_sequence(text, pos);
  pos += s.length;
  return s.code_point;
}

char32_t decode_utf8_before_rest(std::string_view text, std::size_t& end) {
  // The last character starts at most three continuation bytes before the end.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_utf8_continuation(text[start])) --start;
  std::size_t next = start;
  const char32_t cp = decode_utf8(text, next);
  if (next != end || (cp == REPLACEMENT && !read_sequence(text, start).well_formed)) {
    --end;
    return REPLACEMENT;
  }
  end = start;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf8Error::text() const {
  const std::string at = std::to_string(index);
  if (incomplete) return "incomplete utf-8 byte sequence from index " + at;
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + at;
}

namespace {

// Whether a well-formed three-byte sequence led by E1..EC, EE or EF (any two continuation
// bytes) starts at `pos`: most of Chinese text, checked without read_sequence.
bool is_plain_three_byte(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  return ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && pos + 2 < text.size() &&
         is_utf8_continuation(text[pos + 1]) && is_utf8_continuation(text[pos + 2]);
}

// Sixteen bytes from a character boundary read at once, when they hold only "plain" UTF-8:
// ASCII, two-byte sequences led by C2..DF and three-byte ones led by E1..EC, EE or EF, whose
// continuation bytes have the full range (no lead whose second byte is narrowed, none of four
// bytes). A character cut off at the block's end is left for the next block.
struct PlainBlock {
  unsigned length;      // the bytes of the whole characters: 14 to 16
  unsigned three_byte;  // how many of those characters take three bytes
};

thread_local const Utf8Checked* checked_text = nullptr;

#if defined(__SSE2__)
// Nothing when the block holds anything else, a stray continuation byte or a sequence cut
// short by a byte that does not continue it: the byte-wise reading then says what it is.
// Inline, so that the constants stay in registers.
[[gnu::always_inline]] inline std::optional<PlainBlock> read_plain_block(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if (_mm_movemask_epi8(v) == 0) return PlainBlock{16, 0};
  const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi8(zero, zero);
  const __m128i lead = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(char(0xBF))), zero), ones);
  const __m128i lead3 = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(char(0xDF))), zero), ones);
  const __m128i lead4 = _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(char(0xEF))), zero), ones);
  // C0 and C1 (overlong), E0 and ED (narrowed second byte), F0 and above.
  const __m128i narrow = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE0))), _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xED))));
  const __m128i overlong = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8(char(0xC0)));
  // A continuation byte (80..BF, below -64 as a signed byte) exactly where a lead asks for one.
  const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
  const __m128i wanted = _mm_or_si128(_mm_slli_si128(lead, 1), _mm_slli_si128(lead3, 2));
  const __m128i bad = _mm_or_si128(_mm_or_si128(narrow, overlong), _mm_or_si128(lead4, _mm_xor_si128(wanted, continuation)));
  if (_mm_movemask_epi8(bad) != 0) return std::nullopt;
  const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
  const unsigned leads3 = static_cast<unsigned>(_mm_movemask_epi8(lead3));
  // A lead in the last byte, or a three-byte lead in the one before it, starts a cut character.
  const unsigned cut = (leads & 0x8000) != 0 ? 1 : (leads3 & 0x4000) != 0 ? 2 : 0;
  // The three-byte leads summed across the block (no popcount instruction in plain x86-64),
  // less the one of a cut character.
  const __m128i sums = _mm_sad_epu8(_mm_and_si128(lead3, _mm_set1_epi8(1)), zero);
  const auto all = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  return PlainBlock{16 - cut, all - ((leads3 >> (16 - cut)) & 1)};
}
#else
std::optional<PlainBlock> read_plain_block(const char*) { return std::nullopt; }
#endif

#if defined(__SSE2__)
// The bit masks of one block that validation needs: bit i for byte i.
struct BlockBits {
  unsigned high;     // 80 and above
  unsigned lead;     // C0 and above
  unsigned lead3;    // E0 and above
  unsigned special;  // C0, C1, E0, ED and F0 and above: the byte-wise reading decides
};

[[gnu::always_inline]] inline BlockBits block_bits(__m128i v, unsigned high) {
  // Adding a byte to itself moves each bit up one place within the byte, so ANDs with those
  // copies keep the bytes whose top two, three or four bits are all set.
  const __m128i b6 = _mm_add_epi8(v, v), b5 = _mm_add_epi8(b6, b6), b4 = _mm_add_epi8(b5, b5);
  const __m128i lead = _mm_and_si128(v, b6), lead3 = _mm_and_si128(lead, b5), lead4 = _mm_and_si128(lead3, b4);
  const __m128i narrow = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE0))), _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xED))));
  const __m128i overlong = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8(char(0xC0)));
  return {high, static_cast<unsigned>(_mm_movemask_epi8(lead)), static_cast<unsigned>(_mm_movemask_epi8(lead3)),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(narrow, overlong), lead4)))};
}

// Where the character that a block's end cut starts: the lead one or two bytes before the
// next block at `pos`, when that block was asked for continuation bytes; otherwise `pos`.
std::size_t start_of_cut_character(std::string_view text, std::size_t pos, unsigned carried) {
  if (carried == 0) return pos;
  --pos;
  while (is_utf8_continuation(text[pos])) --pos;
  return pos;
}
#endif

#if defined(KIV_UTF8_AVX2)
// Read once as the program starts. Code that runs before (another file's static initialiser)
// sees false and takes the roads without AVX2, which give the same answers.
const bool PROCESSOR_HAS_AVX2 = processor_has_avx2();
// Written only by use_avx2_for_utf8, for tests.
bool AVX2 = PROCESSOR_HAS_AVX2;

// Validation 32 bytes at a time by three nibble lookups (the method of Keiser and Lemire):
// each byte with the one before it falls into error classes, one bit each, and a class is an
// error when the first byte's high nibble, its low nibble and the second byte's high nibble
// all have its bit.
constexpr char TOO_SHORT = 1 << 0;   // a lead, then no continuation byte
constexpr char TOO_LONG = 1 << 1;    // ASCII, then a continuation byte
constexpr char OVERLONG_3 = 1 << 2;  // E0, then 80..9F
constexpr char TOO_LARGE = 1 << 3;   // F4, then 90..BF; F5 and above, then 90..BF
constexpr char SURROGATE = 1 << 4;   // ED, then A0..BF
constexpr char OVERLONG_2 = 1 << 5;  // C0 or C1, then a continuation byte
constexpr char OVERLONG_4 = 1 << 6;  // F0, then 80..8F; F5 and above, then 80..8F
// Two continuation bytes in a row: an error unless a lead two or three bytes back asks for
// them, which is checked apart, so this class is the one bit that must match that check.
constexpr char TWO_CONTS = static_cast<char>(1 << 7);
constexpr char ANY_FIRST = TOO_SHORT | TOO_LONG | TWO_CONTS;

// A vector constant as bytes in memory.
using Bytes32 = std::array<char, 32>;

constexpr Bytes32 repeated(const char (&half)[16]) {
  Bytes32 bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = half[i % 16];
  return bytes;
}

constexpr Bytes32 splat(int value) {
  Bytes32 bytes{};
  for (char& b : bytes) b = static_cast<char>(value);
  return bytes;
}

constexpr char FIRST_HIGH[16] = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,  // 0_______
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,                                      // 10______
    TOO_SHORT | OVERLONG_2, TOO_SHORT,                                              // 110_____
    TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | OVERLONG_4};        // 1110, 1111
constexpr char FIRST_LOW[16] = {
    ANY_FIRST | OVERLONG_2 | OVERLONG_3 | OVERLONG_4,  // C0, E0, F0
    ANY_FIRST | OVERLONG_2,                            // C1
    ANY_FIRST, ANY_FIRST,
    ANY_FIRST | TOO_LARGE,                             // F4
    ANY_FIRST | TOO_LARGE | OVERLONG_4, ANY_FIRST | TOO_LARGE | OVERLONG_4, ANY_FIRST | TOO_LARGE | OVERLONG_4,
    ANY_FIRST | TOO_LARGE | OVERLONG_4, ANY_FIRST | TOO_LARGE | OVERLONG_4, ANY_FIRST | TOO_LARGE | OVERLONG_4,
    ANY_FIRST | TOO_LARGE | OVERLONG_4, ANY_FIRST | TOO_LARGE | OVERLONG_4,
    ANY_FIRST | TOO_LARGE | OVERLONG_4 | SURROGATE,    // ED
    ANY_FIRST | TOO_LARGE | OVERLONG_4, ANY_FIRST | TOO_LARGE | OVERLONG_4};
constexpr char SECOND_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | TWO_CONTS | OVERLONG_2 | OVERLONG_3 | OVERLONG_4,  // 80..8F
    TOO_LONG | TWO_CONTS | OVERLONG_2 | OVERLONG_3 | TOO_LARGE,   // 90..9F
    TOO_LONG | TWO_CONTS | OVERLONG_2 | SURROGATE | TOO_LARGE,    // A0..AF
    TOO_LONG | TWO_CONTS | OVERLONG_2 | SURROGATE | TOO_LARGE,    // B0..BF
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};

// The constants of the AVX2 readings, 32 bytes each.
struct alignas(32) VectorConstants {
  Bytes32 first_high = repeated(FIRST_HIGH);
  Bytes32 first_low = repeated(FIRST_LOW);
  Bytes32 second_high = repeated(SECOND_HIGH);
  Bytes32 low_nibbles = splat(0x0F);
  Bytes32 third_byte_bias = splat(0xE0 - 0x80);  // brings E0 and above to 80 and above
  Bytes32 fourth_byte_bias = splat(0xF0 - 0x80);
  Bytes32 high_bits = splat(0x80);
};
constexpr VectorConstants VECTOR_CONSTANTS{};

// VECTOR_CONSTANTS at an address the compiler cannot see through, so that instructions read
// them as memory operands; seen as constants, each is rebuilt in a register with three
// instructions on every call.
inline const VectorConstants& vector_constants() {
  const VectorConstants* constants = &VECTOR_CONSTANTS;
  __asm__("" : "+r"(constants));
  return *constants;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_32(const char* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_32(const Bytes32& bytes) { return load_32(bytes.data()); }

// The errors of 32 bytes `in` given the three bytes before them, `prev1..3` being `in` moved
// up by one to three bytes: nonzero bytes where a sequence is ill formed (a character cut by
// the block's end is not one).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i block_errors(__m256i in, __m256i prev1, __m256i prev2,
                                                                       __m256i prev3, const VectorConstants& t) {
  const __m256i nibble = load_32(t.low_nibbles);
  const __m256i first_high = _mm256_shuffle_epi8(load_32(t.first_high), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  const __m256i first_low = _mm256_shuffle_epi8(load_32(t.first_low), _mm256_and_si256(prev1, nibble));
  const __m256i second_high = _mm256_shuffle_epi8(load_32(t.second_high), _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
  const __m256i classes = _mm256_and_si256(_mm256_and_si256(first_high, first_low), second_high);
  // Bit 7 where a lead two bytes back (E0 and above) or three bytes back (F0 and above) asks
  // for a continuation byte after a continuation byte.
  const __m256i third = _mm256_subs_epu8(prev2, load_32(t.third_byte_bias));
  const __m256i fourth = _mm256_subs_epu8(prev3, load_32(t.fourth_byte_bias));
  const __m256i asked = _mm256_and_si256(_mm256_or_si256(third, fourth), load_32(t.high_bits));
  return _mm256_xor_si256(classes, asked);
}

// block_errors for `in` after the 32 bytes `before`, both in registers.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i errors_after(__m256i in, __m256i before,
                                                                       const VectorConstants& t) {
  const __m256i joint = _mm256_permute2x128_si256(before, in, 0x21);  // before's high half, in's low half
  return block_errors(in, _mm256_alignr_epi8(in, joint, 15), _mm256_alignr_epi8(in, joint, 14),
                      _mm256_alignr_epi8(in, joint, 13), t);
}

[[gnu::target("avx2"), gnu::always_inline]] inline bool any_byte(__m256i v) { return !_mm256_testz_si256(v, v); }

// block_errors for the 32 bytes at `at`, which has three bytes before it, read from memory.
// A block that is ASCII from three bytes before it on has none.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i errors_at(const char* at, const VectorConstants& t) {
  const __m256i in = load_32(at);
  const __m256i prev3 = load_32(at - 3);
  if (_mm256_testz_si256(_mm256_or_si256(in, prev3), load_32(t.high_bits))) {
    return _mm256_setzero_si256();
  }
  return block_errors(in, load_32(at - 1),
                      load_32(at - 2), prev3, t);
}

// Where the character that holds the byte before `pos` starts, when it may run on past `pos`;
// otherwise `pos`. Every check whose last byte lies before `pos` has passed, so the text before
// the answer is well formed and complete.
std::size_t start_of_last_character(std::string_view text, std::size_t pos) {
  for (std::size_t at = pos; at > 0 && pos - at < 4;) {
    --at;
    if (!is_utf8_continuation(text[at])) return is_ascii(text[at]) ? pos : at;
  }
  return pos;
}

// How far from the start (64 bytes or more) the text is known well formed: a character
// boundary, at most 131 bytes before the end or a few bytes before the first block with an
// error, from where the exact reading goes on.
[[gnu::target("avx2")]] std::size_t valid_prefix_avx2(std::string_view text) {
  const VectorConstants& t = vector_constants();
  const char* data = text.data();
  const __m256i first = load_32(data);
  if (any_byte(errors_after(first, _mm256_setzero_si256(), t))) return 0;
  // The errors of four blocks tested together; past the first error the exact reading starts
  // from the first character of the four.
  const char* at = data + 32;
  for (std::size_t left = text.size() - 32; left >= 128; left -= 128, at += 128) {
    const __m256i errors = _mm256_or_si256(_mm256_or_si256(errors_at(at, t), errors_at(at + 32, t)),
                                           _mm256_or_si256(errors_at(at + 64, t), errors_at(at + 96, t)));
    if (!_mm256_testz_si256(errors, errors)) break;
  }
  return start_of_last_character(text, static_cast<std::size_t>(at - data));
}
#endif

// `n` (below 16) bytes copied with at most two loads and stores of a size that covers them,
// overlapping in the middle: no call for a few bytes.
void copy_short(const char* from, std::size_t n, char* to) {
  const auto copy_two = [&](auto word) {
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(&word, from + n - sizeof word, sizeof word);
    std::memcpy(to + n - sizeof word, &word, sizeof word);
  };
  if (n >= 8) {
    copy_two(std::uint64_t{});
  } else if (n >= 4) {
    copy_two(std::uint32_t{});
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// The byte-wise reading of the characters that start in [pos, stop), or the first error.
std::optional<Utf8Error> first_error_bytewise(std::string_view text, std::size_t& pos, std::size_t stop) {
  while (pos < stop) {
    if (is_ascii(text[pos])) {
      ++pos;
    } else if (is_plain_three_byte(text, pos)) {
      pos += 3;
    } else {
      const Sequence s = read_sequence(text, pos);
      if (!s.well_formed) return Utf8Error{pos, s.length, s.truncated};
      pos += s.length;
    }
  }
  return std::nullopt;
}

// The exact reading from `pos`, a character boundary after well-formed text: sixteen bytes at
// a time where it can, byte by byte where it must.
std::optional<Utf8Error> first_error_from(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  // Plain characters (ASCII, C2..DF and E1..EC, EE, EF leads) with a continuation byte exactly
  // where a lead asks for one, `wanted` carrying the asks of a character cut by the block's end
  // into the next. Anything else is read byte by byte from the start of its character.
  unsigned carried = 0;
  while (pos + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if ((high | carried) == 0) {
      pos += 16;
      continue;
    }
    const BlockBits bits = block_bits(v, high);
    const unsigned wanted = (bits.lead << 1 | bits.lead3 << 2 | carried);
    if (bits.special == 0 && (wanted & 0xFFFF) == (bits.high & ~bits.lead)) {
      carried = wanted >> 16;
      pos += 16;
      continue;
    }
    pos = start_of_cut_character(text, pos, carried);
    carried = 0;
    if (auto error = first_error_bytewise(text, pos, pos + 16)) return error;
  }
  pos = start_of_cut_character(text, pos, carried);
#endif
  return first_error_bytewise(text, pos, text.size());
}

}  // namespace

std::optional<Utf8Error> first_utf8_error(std::string_view text) {
  for (const Utf8Checked* c = checked_text; c != nullptr; c = c->outer_) {
    if (c->covers(text)) return c->error();
  }
  std::size_t pos = 0;
#if defined(KIV_UTF8_AVX2)
  if (AVX2 && text.size() >= 64) pos = valid_prefix_avx2(text);
#endif
  return first_error_from(text, pos);
}

bool use_avx2_for_utf8(bool on) {
#if defined(KIV_UTF8_AVX2)
  const bool before = AVX2;
  AVX2 = on && PROCESSOR_HAS_AVX2;
  return before;
#else
  static_cast<void>(on);
  return false;
#endif
}

Utf8Checked::Utf8Checked(std::string_view text) : text_(text), error_(first_utf8_error(text)), outer_(checked_text) {
  checked_text = this;
}

Utf8Checked::~Utf8Checked() { checked_text = outer_; }

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = ascii_prefix_length(text.substr(pos));
    out.append(text.substr(pos, run));
    pos += run;
    if (pos < text.size()) append_utf8(out, decode_utf8(text, pos));
  }
  return out;
}

bool is_white_space_from_0x80(char32_t cp) {
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space_start_rest(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_ascii(text[pos])) {
      if (!is_ascii_white_space(text[pos])) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end_rest(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    if (is_ascii(text[end - 1])) {
      if (!is_ascii_white_space(text[end - 1])) break;
      --end;
      continue;
    }
    std::size_t start = end;
    if (!is_white_space(decode_utf8_before(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

#if defined(KIV_UTF8_AVX2)
namespace {

// count_scalars of the text's whole blocks of 32 bytes, `i` moved past them.
[[gnu::target("avx2")]] std::size_t count_scalars_avx2(std::string_view text, std::size_t& i) {
  const __m256i below = _mm256_set1_epi8(-64), zero = _mm256_setzero_si256();
  std::size_t continuations = 0;
  const std::size_t from = i;
  while (i + 32 <= text.size()) {
    __m256i counts = zero;
    for (int blocks = 0; blocks < 255 && i + 32 <= text.size(); ++blocks, i += 32) {
      counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(below, load_32(text.data() + i)));
    }
    const __m256i sums = _mm256_sad_epu8(counts, zero);
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    continuations += static_cast<std::size_t>(_mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4));
  }
  return i - from - continuations;
}

}  // namespace
#endif

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(KIV_UTF8_AVX2)
  if (AVX2 && text.size() >= 64) count = count_scalars_avx2(text, i);
#endif
#if defined(__SSE2__)
  // A continuation byte is 80..BF: below -64 as a signed byte. Byte counters gather up to 255
  // blocks between sums.
  const __m128i below = _mm_set1_epi8(-64), zero = _mm_setzero_si128();
  const std::size_t from = i;
  while (i + 16 <= text.size()) {
    __m128i continuations = zero;
    for (int blocks = 0; blocks < 255 && i + 16 <= text.size(); ++blocks, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      continuations = _mm_sub_epi8(continuations, _mm_cmplt_epi8(v, below));
    }
    const __m128i sums = _mm_sad_epu8(continuations, zero);
    count -= static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
  count += i - from;
#endif
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  // Eight bytes at a time: a continuation byte has bit 7 set and bit 6 clear.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t continuations = (word & ~(word << 1) & HIGH_BITS) >> 7;  // 0 or 1 in each byte
    count += 8 - static_cast<std::size_t>((continuations * 0x0101010101010101ULL) >> 56);
  }
  for (; i < text.size(); ++i) count += is_utf8_continuation(text[i]) ? 0 : 1;
  return count;
}

namespace {

// display_width without AVX2, and for what the AVX2 reading leaves.
std::size_t display_width_without_avx2(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  // A block of plain characters: one column a byte, but for the two bytes of each
  // three-byte character beyond the two columns it takes.
  while (pos + 16 <= text.size()) {
    if (const std::optional<PlainBlock> block = read_plain_block(text.data() + pos)) {
      width += block->length - block->three_byte;
      pos += block->length;
      continue;
    }
    for (const std::size_t stop = pos + 16; pos < stop;) width += decode_utf8(text, pos) <= 0x7F ? 1 : 2;
  }
  // The rest (all of a short text, as the cells of a row are) as one block padded with NULs,
  // one column each: a character cut by the end then reads as one not continued.
  if (const std::size_t rest = text.size() - pos; rest > 0) {
    char block[16] = {};
    copy_short(text.data() + pos, rest, block);
    if (const std::optional<PlainBlock> plain = read_plain_block(block)) {
      return width + plain->length - plain->three_byte - (16 - rest);
    }
  }
  while (pos < text.size()) {
    const std::size_t ascii = ascii_prefix_length(text.substr(pos));
    width += ascii;
    pos += ascii;
    if (pos < text.size()) width += decode_utf8(text, pos) <= 0x7F ? 1 : 2;
  }
  return width;
}

#if defined(KIV_UTF8_AVX2)
// The columns of 32 bytes of well-formed text: one for each ASCII byte and two for each lead;
// the continuation bytes take none. Additive over any cut, so a character may straddle blocks.
[[gnu::target("avx2,popcnt"), gnu::always_inline]] inline std::size_t block_columns(__m256i v) {
  const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  const auto leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(v, _mm256_add_epi8(v, v))));
  return 32 + 2 * static_cast<std::size_t>(__builtin_popcount(leads)) - static_cast<std::size_t>(__builtin_popcount(high));
}

std::size_t byte_columns(std::string_view bytes) {
  std::size_t columns = 0;
  for (const char c : bytes) columns += is_ascii(c) ? 1 : is_utf8_continuation(c) ? 0 : 2;
  return columns;
}

// Read as a shuffle control from `SHIFTS + 16 + s`, moves a register's bytes down by s places;
// from `SHIFTS + 16 - s`, up by s places (0 <= s <= 16); zeros come in.
constexpr char SHIFTS[48] = {
    char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
    char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80),
    char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80), char(0x80)};

[[gnu::target("avx2"), gnu::always_inline]] inline __m128i load_16(const char* from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

inline std::uint32_t byte_at(const char* from, std::size_t i) { return static_cast<unsigned char>(from[i]); }

// The `n` (0 to 15) bytes from `from` in one register, NULs after them: two loads that stay
// inside the text, overlapping, the second moved into place.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i load_short(const char* from, std::size_t n) {
  if (n >= 8) {
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + n - 8));
    return _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)), _mm_shuffle_epi8(last, load_16(SHIFTS + 24 - n)));
  }
  if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + n - 4, 4);
    const __m128i moved = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(last)), load_16(SHIFTS + 20 - n));
    return _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(first)), moved);
  }
  if (n == 0) return _mm_setzero_si128();
  // One to three bytes: the first, the middle and the last, overlapping.
  const std::uint32_t word = byte_at(from, 0) | byte_at(from, n / 2) << (8 * (n / 2)) | byte_at(from, n - 1) << (8 * (n - 1));
  return _mm_cvtsi32_si128(static_cast<int>(word));
}

// block_errors for sixteen bytes after nothing (the start of a text).
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i errors_16(__m128i in, const VectorConstants& t) {
  const __m128i prev1 = _mm_slli_si128(in, 1), prev2 = _mm_slli_si128(in, 2), prev3 = _mm_slli_si128(in, 3);
  const __m128i nibble = load_16(t.low_nibbles.data());
  // The high nibbles of the bytes before are those of the bytes moved up one place.
  const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi16(in, 4), nibble);
  const __m128i first_high = _mm_shuffle_epi8(load_16(t.first_high.data()), _mm_slli_si128(high_nibbles, 1));
  const __m128i first_low = _mm_shuffle_epi8(load_16(t.first_low.data()), _mm_and_si128(prev1, nibble));
  const __m128i second_high = _mm_shuffle_epi8(load_16(t.second_high.data()), high_nibbles);
  const __m128i classes = _mm_and_si128(_mm_and_si128(first_high, first_low), second_high);
  const __m128i third = _mm_subs_epu8(prev2, load_16(t.third_byte_bias.data()));
  const __m128i fourth = _mm_subs_epu8(prev3, load_16(t.fourth_byte_bias.data()));
  return _mm_xor_si128(classes, _mm_and_si128(_mm_or_si128(third, fourth), load_16(t.high_bits.data())));
}

// display_width of a text of 0 to 31 bytes that starts a character, in one register: ASCII
// bytes one column, leads two. The NULs after the text end a character it cuts short, which is
// then an error, left to the exact reading.
[[gnu::target("avx2,popcnt")]] std::size_t short_width_avx2(std::string_view text) {
  const std::size_t n = text.size();
  unsigned high, leads;
  if (n < 16) {
    const __m128i v = load_short(text.data(), n);
    const __m128i errors = errors_16(v, vector_constants());
    if (!_mm_testz_si128(errors, errors)) return display_width_without_avx2(text);
    high = static_cast<unsigned>(_mm_movemask_epi8(v));
    leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(v, _mm_add_epi8(v, v))));
  } else {
    // The high half: the last sixteen bytes moved down by 32 - n.
    const __m128i last = _mm_shuffle_epi8(load_16(text.data() + n - 16), load_16(SHIFTS + 48 - n));
    const __m256i v = _mm256_set_m128i(last, load_16(text.data()));
    if (any_byte(errors_after(v, _mm256_setzero_si256(), vector_constants()))) return display_width_without_avx2(text);
    high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    leads = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(v, _mm256_add_epi8(v, v))));
  }
  return n + 2 * static_cast<std::size_t>(__builtin_popcount(leads)) - static_cast<std::size_t>(__builtin_popcount(high));
}

// display_width of 32 bytes or more: 32 bytes at a time while they are well formed; the rest from the start of
// the character before the first block with an error, or of the last one, exactly.
[[gnu::target("avx2,popcnt")]] std::size_t display_width_avx2(std::string_view text) {
  const VectorConstants& t = vector_constants();
  std::size_t width = 0;
  std::size_t pos = 0;
  for (__m256i before = _mm256_setzero_si256(); pos + 32 <= text.size(); pos += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + pos));
    if (any_byte(errors_after(v, before, t))) break;
    width += block_columns(v);
    before = v;
  }
  const std::size_t start = start_of_last_character(text, pos);
  width -= byte_columns(text.substr(start, pos - start));
  const std::string_view rest = text.substr(start);
  return width + (rest.size() < 32 ? short_width_avx2(rest) : display_width_without_avx2(rest));
}
#endif

}  // namespace

std::size_t display_width(std::string_view text) {
#if defined(KIV_UTF8_AVX2)
  if (AVX2) {
    if (text.size() >= 32) return display_width_avx2(text);
    return short_width_avx2(text);  // a cell of a row, most often
  }
#endif
  return display_width_without_avx2(text);
}
