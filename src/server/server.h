// The loopback HTTP service: bind 127.0.0.1 at the port, then accept until the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "config/shared_config.h"
#include "server/blocking_pool.h"
#include "server/service_limits.h"

// The threads the service runs on: connections spread over `contexts` (each run by one
// thread), print jobs and printer listings on `pool`.
struct ServerRuntime {
  std::vector<asio::io_context*> contexts;
  std::shared_ptr<BlockingPool> pool;
  ServiceLimits limits;
};

// Why the service stopped.
struct ServeError {
  bool bind_failed = false;
  Error error;
};

// Runs the accept loop on the calling thread. Returns only with an error: the port could
// not be bound (`bind_failed` true), or the loop itself failed.
std::unexpected<ServeError> run_server(ServerRuntime runtime, std::shared_ptr<SharedConfig> config,
                                       std::uint16_t port);
