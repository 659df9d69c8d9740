// GB18030 encoding of receipt text, as the WHATWG Encoding Standard's gb18030 encoder defines it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "escpos/byte_cursor.h"
#include "escpos/receipt_options.h"

// Appends the GB18030 form of `utf8`: ASCII as it is, the two-byte codes of index gb18030
// (U+20AC is A2 E3), every other scalar value its four-byte code; only U+E5E5 becomes "&#58853;".
// Invalid UTF-8 sequences count as U+FFFD.
void append_gb18030(Bytes& out, std::string_view utf8);
void write_gb18030(ByteCursor& out, std::string_view utf8, const char* readable_end);

// One character at `pos` the way the gb18030 encoder writes what the two-byte road does not
// take (a four-byte code or its reference), at `to` (room for 16 bytes); moves `pos` past it
// and returns the end of what it wrote.
std::uint8_t* write_gb18030_character(std::string_view utf8, std::size_t& pos, std::uint8_t* to);

// The text in the encoding a request chose.
void append_text(Bytes& out, std::string_view utf8, TextEncoding encoding);
// Through a cursor; the text's bytes may be read past its end up to `readable_end` (a line
// within a page), which may be null.
void write_text(ByteCursor& out, std::string_view utf8, TextEncoding encoding, const char* readable_end);
