// The loopback listener: bind 127.0.0.1 at the port, then accept until the process ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "http/transport.h"

// Why the listener stopped.
struct ServeError {
  bool bind_failed = false;
  Error error;
  bool address_in_use = false;  // another program (another agent, most likely) holds the port
};

// Runs the accept loop on the calling thread; connections spread over `contexts` (each run
// by one thread), taken in turn. Returns only with an error: the port could not be bound
// (`bind_failed` true), or the loop itself failed.
std::unexpected<ServeError> run_listener(const std::vector<asio::io_context*>& contexts, std::uint16_t port,
                                         std::shared_ptr<Transport> transport);
