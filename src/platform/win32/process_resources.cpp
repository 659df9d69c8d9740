// Windows process settings: no SIGPIPE and no descriptor limit for sockets; the CRT heap
// gives large blocks back by itself.
#include "platform/process_resources.h"

#include <malloc.h>

void ignore_write_failure_signals() {}

// Winsock sockets are not counted against a per-process limit; this bounds the connection cap.
std::size_t claim_descriptor_capacity() { return 16384; }

// Nothing the runtime holds counts against that bound.
std::size_t open_descriptor_count() { return 0; }

void tune_allocator_for_bursts() {}

void release_free_memory() { _heapmin(); }
