// UTF-8 by the rules of RFC 3629 and the WHATWG decoder, White_Space and the column rule.
#include "base/utf8.h"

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

char32_t decode_utf8_before(std::string_view text, std::size_t& end) {
  if (is_ascii(text[end - 1])) return static_cast<unsigned char>(text[--end]);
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

}  // namespace

std::optional<Utf8Error> first_utf8_error(std::string_view text) {
  std::size_t pos = 0;
  while (true) {
    pos += ascii_prefix_length(text.substr(pos));
    while (pos < text.size() && is_plain_three_byte(text, pos)) pos += 3;
    if (pos >= text.size()) return std::nullopt;
    if (is_ascii(text[pos])) continue;
    const Sequence s = read_sequence(text, pos);
    if (!s.well_formed) return Utf8Error{pos, s.length, s.truncated};
    pos += s.length;
  }
}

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

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
  if (!text.empty() && is_ascii(text.front()) && !is_ascii_white_space(text.front())) return text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  if (!text.empty() && is_ascii(text.back()) && !is_ascii_white_space(text.back())) return text;
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white_space(decode_utf8_before(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::size_t count_scalars(std::string_view text) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t count = 0;
  std::size_t i = 0;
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

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ascii = ascii_prefix_length(text.substr(pos));
    width += ascii;
    pos += ascii;
    if (pos < text.size()) width += decode_utf8(text, pos) <= 0x7F ? 1 : 2;
  }
  return width;
}
