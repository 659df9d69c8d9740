// The start of a program that enters through the system's own entry point (wWinMain for a
// Windows GUI program). The file beside it in the OS folder is linked into that program only.
#pragma once

// Defined by the program; its result is the process's exit status.
int program_main();
