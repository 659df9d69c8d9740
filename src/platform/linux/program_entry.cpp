// The program's entry on Linux: the arguments are taken as the bytes they are.
#include "platform/program_entry.h"

int main(int argc, char** argv) { return program_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }
