// The Windows entry point of a GUI-subsystem program: no console, no arguments read.
#include "platform/program_entry.h"

#include "platform/win32/win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return program_main(); }
