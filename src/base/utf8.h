// UTF-8 and Unicode helpers of the receipt modules: decoding, White_Space, trimming, columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Decodes the scalar value at `pos` and moves `pos` past it. An ill-formed sequence gives
// U+FFFD and moves past its maximal subpart, as the WHATWG UTF-8 decoder does.
char32_t decode_utf8_multibyte(std::string_view text, std::size_t& pos);
inline char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return decode_utf8_multibyte(text, pos);
}

// Appends the UTF-8 form of the scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD (as decode_utf8 reads it).
std::string to_valid_utf8(std::string_view text);

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);

// Removes White_Space characters from both ends / the start / the end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Columns of `text`: a character up to U+007F takes one, every other character two.
std::size_t display_width(std::string_view text);
