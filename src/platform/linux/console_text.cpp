// Linux console programs write the locale's encoding, which here is UTF-8.
#include "platform/console_text.h"

#include "base/utf8.h"

std::string console_text_to_utf8(std::string_view bytes) { return to_valid_utf8(bytes); }
