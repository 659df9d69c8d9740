// Validation of request bodies as UTF-8, with a description of the first bad sequence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Nothing when `text` is valid UTF-8; otherwise a description of the first invalid
// sequence and its byte position.
std::optional<std::string> utf8_error(std::string_view text);
