// Hexadecimal digits: the one table for writing values in hex and for reading a digit back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class HexCase { upper, lower };

// The digit for the low four bits of `value`.
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::upper) {
  constexpr std::string_view UPPER = "0123456789ABCDEF";
  constexpr std::string_view LOWER = "0123456789abcdef";
  return (letters == HexCase::upper ? UPPER : LOWER)[value & 0xF];
}

// Appends `byte` as two digits, the high one first.
inline void append_hex_byte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::upper) {
  out += hex_digit(byte >> 4, letters);
  out += hex_digit(byte, letters);
}

// The value of a hex digit in either case; -1 for anything else.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
