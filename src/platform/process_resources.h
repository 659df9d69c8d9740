// Process-wide settings made once at start: signals, the descriptor limit, the allocator.
#pragma once

#include <cstddef>

// A write to a closed pipe or socket then fails with an error instead of ending the process.
void ignore_broken_pipe_signal();

// Raises the soft limit on open descriptors to the hard limit and gives the limit in force
// afterwards: the number of connections, files and pipes the process may hold at once.
std::size_t raise_descriptor_limit();

// Descriptors the process holds open now, of those that count against that limit.
std::size_t open_descriptor_count();

// Large blocks (request bodies, decoded images) come straight from the system and go back to
// it when freed, so that a burst of large requests does not leave the heap high.
void tune_allocator_for_bursts();

// Hands memory the heap holds free back to the system (after a large job).
void release_free_memory();
