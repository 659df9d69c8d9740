// What the agent's sockets need: the listener before its bind, every socket before a child
// process can start.
#pragma once

#include <cstdint>

#include "base/error.h"

// Lets a restarted agent bind its port while the last run's closed connections still linger
// on it, and still refuses the port to a second live listener (and, where the system allows
// it, to any other program). `native_socket` is the socket's handle as the system knows it.
Result<> prepare_exclusive_listener(std::uintptr_t native_socket);

// Keeps the socket out of every child process: a child that inherited it would hold the
// port (or the connection) open after the agent closed it or ended. The listener gets this
// from prepare_exclusive_listener; accepted connections need it of their own.
Result<> keep_socket_from_children(std::uintptr_t native_socket);
