// Strict Base64 (RFC 4648 standard alphabet), for data URLs.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"

// The decoded bytes; nothing for a length that is not a multiple of four, a symbol outside
// the alphabet (white space included), misplaced "=" or non-zero unused bits at the end.
std::optional<Bytes> decode_base64(std::string_view text);
