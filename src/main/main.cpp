// Entry point of kiv-print-agent; it takes no arguments.
#include "main/startup.h"

int main() { return run_agent(); }
