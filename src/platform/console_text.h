// What console programs write to a pipe when nobody asked them for UTF-8: text in the
// console's code page (936 on a Chinese Windows, GBK).
#pragma once

#include <string>
#include <string_view>

// `bytes` read in the console's code page (Windows: GetOEMCP), as UTF-8; a byte sequence the
// code page lacks becomes U+FFFD. Linux consoles write UTF-8: invalid sequences become U+FFFD.
std::string console_text_to_utf8(std::string_view bytes);

// True when standard error is a terminal (a console on Windows), not a file or a pipe.
bool standard_error_is_terminal();
