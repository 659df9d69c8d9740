// The agent's HTTP service: the API's routes behind the loopback listener.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "async/blocking_pool.h"
#include "async/shared_config.h"
#include "http/listener.h"
#include "server/service_limits.h"
#include "server/site_trust.h"

// The threads the service runs on: connections spread over `contexts` (each run by one
// thread), print jobs and printer listings on `pool`.
struct ServerRuntime {
  std::vector<asio::io_context*> contexts;
  std::shared_ptr<BlockingPool> pool;
  ServiceLimits limits;
  std::shared_ptr<ListenerStop> stop = nullptr;  // ends the service when asked
};

// Binds the port and serves until the process ends or `runtime.stop` asks; returns with the
// listener's error or its stop.
// The print requests' keys are kept in `keys_file`; `sites` decides which web sites may do what.
std::unexpected<ServeError> run_server(ServerRuntime runtime, std::shared_ptr<SharedConfig> config,
                                       std::uint16_t port, const std::filesystem::path& keys_file,
                                       std::shared_ptr<SiteTrust> sites);
