// What a listening socket needs before its bind.
#pragma once

#include <cstdint>

#include "base/error.h"

// Lets a restarted agent bind its port while the last run's closed connections still linger
// on it, and still refuses the port to a second live listener (and, where the system allows
// it, to any other program). `native_socket` is the socket's handle as the system knows it.
Result<> prepare_exclusive_listener(std::uintptr_t native_socket);
