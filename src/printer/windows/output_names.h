// Turning what a listing command printed into printer names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Turns bytes in the console's code page into UTF-8.
using ConsoleDecoder = std::function<std::string(std::string_view)>;

// What a command wrote, as UTF-8: a leading byte-order mark is dropped, and output that is
// not valid UTF-8 (wmic's, or a host that ignored the request for UTF-8) is read in the
// console's code page instead.
std::string command_output_text(std::string_view output, const ConsoleDecoder& console_to_utf8);

// The non-empty trimmed lines of a command's decoded output (see command_output_text); lines
// end at LF, with one CR before it dropped too. Invalid sequences become U+FFFD.
std::vector<std::string> output_to_names(std::string_view text);

// True for wmic's column header: the line's full lower-case form is "name".
bool is_name_header(std::string_view line);
