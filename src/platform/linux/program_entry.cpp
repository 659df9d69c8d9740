// The POSIX entry point; the program reads no arguments.
#include "platform/program_entry.h"

int main() { return program_main(); }
