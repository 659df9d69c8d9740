// Entry point of kiv-print-agent; it takes no arguments.
#include "main/startup.h"
#include "platform/program_entry.h"

int program_main() { return run_agent(); }
