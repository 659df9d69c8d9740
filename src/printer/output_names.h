// Turning what a listing command printed into printer names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// `bytes` as valid UTF-8: each invalid sequence (its longest valid-looking start, or one
// byte) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The non-empty trimmed lines of a command's standard output, decoded lossily; lines end
// at LF, with one CR before it dropped too.
std::vector<std::string> output_to_names(std::string_view output);

// True for wmic's column header: the line's full lower-case form is "name".
bool is_name_header(std::string_view line);
