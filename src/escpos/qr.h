// The QR block: the printer's own QR function with the content, then the caption.
#pragma once

#include <string_view>

#include "base/bytes.h"

// The QR block for a non-empty `qr_url`; empty when the content cannot be framed
// (longer than the store command's length field allows).
Bytes build_qr_block(std::string_view qr_url);
