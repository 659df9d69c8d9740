// Process-wide settings made once at start: signals, the descriptor limit, the allocator.
#pragma once

#include <cstddef>

// A write to a closed pipe or socket, or past the file-size limit, then fails with an error
// instead of ending the process (POSIX: SIGPIPE and SIGXFSZ ignored; Windows has neither).
void ignore_write_failure_signals();

// Takes as many open descriptors as the system grants the process (POSIX: the soft limit goes
// up to the hard one) and gives that number: the connections, files and pipes the process may
// hold at once. Windows counts sockets against no such limit and gives a fixed bound.
std::size_t claim_descriptor_capacity();

// Descriptors the process holds open now, of those that count against that limit.
std::size_t open_descriptor_count();

// Large blocks (request bodies, decoded images) come straight from the system and go back to
// it when freed, so that a burst of large requests does not leave the heap high.
void tune_allocator_for_bursts();

// Hands memory the heap holds free back to the system (after a large job).
void release_free_memory();
