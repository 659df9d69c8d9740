// Turning what a listing command printed into printer names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The non-empty trimmed lines of a command's standard output, decoded lossily; lines end
// at LF, with one CR before it dropped too.
std::vector<std::string> output_to_names(std::string_view output);

// True for wmic's column header: the line's full lower-case form is "name".
bool is_name_header(std::string_view line);
