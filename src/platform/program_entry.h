// The start of a program that enters through the system's own entry point (wWinMain for a
// Windows GUI program). The file beside it in the OS folder is linked into that program only.
#pragma once

#include <string>
#include <vector>

// Defined by the program; its result is the process's exit status. `args` are the arguments
// after the program's name, as UTF-8.
int program_main(std::vector<std::string> args);
