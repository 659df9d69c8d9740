// UTF-8 validation by the rules of RFC 3629 (no overlongs, no surrogates, nothing past U+10FFFF).
#include "server/utf8_check.h"

#include <cstddef>
#include <cstdint>

namespace {

// Length of the sequence a lead byte announces, 0 for a byte that cannot lead.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the second byte must fall in; the lead decides it for overlongs and surrogates.
bool second_byte_ok(std::uint8_t lead, std::uint8_t byte) {
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

// Bytes of a valid sequence at `text[i]`, 0 when invalid; `complete` false when the
// text ends inside a sequence that was valid so far.
std::size_t valid_prefix(std::string_view text, std::size_t i, std::size_t& good, bool& complete) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::size_t need = sequence_length(byte(i));
  good = need == 0 ? 0 : 1;
  complete = true;
  if (need <= 1) return need;
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) {
      complete = false;
      return 0;
    }
    bool ok = k == 1 ? second_byte_ok(byte(i), byte(i + k)) : (byte(i + k) & 0xC0) == 0x80;
    if (!ok) return 0;
    ++good;
  }
  return need;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t good = 0;
    bool complete = true;
    std::size_t length = valid_prefix(text, i, good, complete);
    if (length == 0) {
      std::string at = std::to_string(i);
      if (!complete) return "incomplete utf-8 byte sequence from index " + at;
      std::size_t bad = good == 0 ? 1 : good;
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + at;
    }
    i += length;
  }
  return std::nullopt;
}
