// Linux console programs write the locale's encoding, which here is UTF-8; isatty tells a terminal.
#include "platform/console_text.h"

#include <unistd.h>

#include "base/utf8.h"

std::string console_text_to_utf8(std::string_view bytes) { return to_valid_utf8(bytes); }

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
