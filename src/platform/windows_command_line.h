// The Windows command-line convention, kept portable so that every build can test it.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

// `arg` written so that CommandLineToArgvW (and the C runtime) reads it back unchanged.
std::string quote_windows_argument(std::string_view arg);

// The whole command line for CreateProcessW: the program, then the arguments separated by
// blanks; a verbatim last argument is appended unquoted.
std::string windows_command_line(const Command& command);
