// Text for the TOML files the agent writes itself.
#pragma once

#include <string>
#include <string_view>

// A TOML basic string: quotes, backslashes and control characters escaped, the rest as is.
std::string toml_basic_string(std::string_view text);
