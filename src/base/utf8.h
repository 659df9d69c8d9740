// UTF-8 for the whole agent: validation with the first error, lossy decoding to U+FFFD,
// code-point iteration, White_Space and trimming, scalar counting and the column rule. No
// code outside this module takes UTF-8 bytes apart; the ASCII fold is base/ascii.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

inline bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// A byte that can only continue a sequence, never start one.
inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of ASCII bytes at the start of `text`, eight bytes at a time.
inline std::size_t ascii_prefix_length(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (const std::uint64_t high = word & 0x8080808080808080ULL; high != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(high) / 8;
      break;
    }
  }
  while (i < text.size() && is_ascii(text[i])) ++i;
  return i;
}

// decode_utf8 for a sequence that is neither ASCII nor a well-formed three-byte one led by
// E1..EC, EE or EF.
char32_t decode_utf8_rest(std::string_view text, std::size_t& pos);

// Decodes the scalar value at `pos` and moves `pos` past it. An ill-formed sequence gives
// U+FFFD and moves past its maximal subpart, as the WHATWG UTF-8 decoder does. Inline for
// ASCII and for the three-byte sequences of Chinese text, whose second byte has the full range.
inline char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && pos + 2 < text.size() &&
      is_utf8_continuation(text[pos + 1]) && is_utf8_continuation(text[pos + 2])) {
    const char32_t cp = ((b0 & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    pos += 3;
    return cp;
  }
  return decode_utf8_rest(text, pos);
}

// decode_utf8_before for a character that is neither ASCII nor a well-formed three-byte one
// led by E1..EC, EE or EF.
char32_t decode_utf8_before_rest(std::string_view text, std::size_t& end);

// The character that ends at `end` (0 < end <= size): when the bytes before `end` close one
// well-formed sequence, its scalar value, and `end` moves to its start; otherwise U+FFFD,
// and `end` moves back one byte. For walking back over characters of a known kind.
inline char32_t decode_utf8_before(std::string_view text, std::size_t& end) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  if (is_ascii(text[end - 1])) return byte(--end);
  if (end >= 3 && is_utf8_continuation(text[end - 1]) && is_utf8_continuation(text[end - 2])) {
    const char32_t b0 = byte(end - 3);
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      end -= 3;
      return ((b0 & 0x0F) << 12) | ((byte(end + 1) & 0x3F) << 6) | (byte(end + 2) & 0x3F);
    }
  }
  return decode_utf8_before_rest(text, end);
}

// Appends the UTF-8 form of the scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// Where a text first stops being UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF).
struct Utf8Error {
  std::size_t index = 0;     // where the ill-formed sequence starts
  std::size_t length = 1;    // its maximal subpart: the bytes one U+FFFD replaces
  bool incomplete = false;   // the text ends inside a sequence that was well formed so far
  // "invalid utf-8 sequence of N bytes from index I", or "incomplete utf-8 byte sequence
  // from index I" (the wording HTTP callers see for a refused body).
  std::string text() const;
};

std::optional<Utf8Error> first_utf8_error(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !first_utf8_error(text); }

// One reading of a text that its owner hands on, unchanged, to code that validates it again
// (a page checked at the door and read again by the reader): while this lives, this thread's
// first_utf8_error on the same bytes (the same address and length) answers from this reading.
// The text must not change meanwhile.
class Utf8Checked {
 public:
  explicit Utf8Checked(std::string_view text);
  ~Utf8Checked();
  Utf8Checked(const Utf8Checked&) = delete;
  Utf8Checked& operator=(const Utf8Checked&) = delete;

  const std::optional<Utf8Error>& error() const { return error_; }
  bool valid() const { return !error_; }
  bool covers(std::string_view text) const { return text.data() == text_.data() && text.size() == text_.size(); }

 private:
  friend std::optional<Utf8Error> first_utf8_error(std::string_view text);
  std::string_view text_;
  std::optional<Utf8Error> error_;
  const Utf8Checked* outer_;
};

// `text` with every ill-formed sequence replaced by U+FFFD (as decode_utf8 reads it).
std::string to_valid_utf8(std::string_view text);

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// Inline for ASCII and for what lies above U+3000, the last of them (most of Chinese text).
bool is_white_space_from_0x80(char32_t cp);
inline bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return cp <= 0x3000 && is_white_space_from_0x80(cp);
}

// trim_white_space_start and _end past their first character.
std::string_view trim_white_space_start_rest(std::string_view text);
std::string_view trim_white_space_end_rest(std::string_view text);

inline bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes White_Space characters from both ends / the start / the end. Inline for a text that
// starts or ends in ASCII other than white space, as most do, and for one that starts with a
// byte from E4 up: whatever it begins (U+4000 and above, or U+FFFD) is no white space.
inline std::string_view trim_white_space_start(std::string_view text) {
  if (!text.empty() && (is_ascii(text.front()) ? !is_ascii_white_space(text.front())
                                               : static_cast<unsigned char>(text.front()) >= 0xE4)) {
    return text;
  }
  return trim_white_space_start_rest(text);
}
// At the end the same for a well-formed three-byte character led by E4 up (not ED).
inline std::string_view trim_white_space_end(std::string_view text) {
  if (text.empty()) return text;
  if (is_ascii(text.back())) {
    if (!is_ascii_white_space(text.back())) return text;
  } else if (text.size() >= 3 && is_utf8_continuation(text.back()) && is_utf8_continuation(text[text.size() - 2])) {
    const auto lead = static_cast<unsigned char>(text[text.size() - 3]);
    if (lead >= 0xE4 && lead <= 0xEF && lead != 0xED) return text;
  }
  return trim_white_space_end_rest(text);
}
inline std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

// The number of scalar values of valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Columns of `text`: a character up to U+007F takes one, every other character two.
std::size_t display_width(std::string_view text);

// Whether validation, display_width and count_scalars read 32 bytes at a time with AVX2 where
// the processor has it (the default); off, they take the roads of other processors. For tests,
// which run both; gives the setting before. Not for use while other threads read UTF-8.
bool use_avx2_for_utf8(bool on);
