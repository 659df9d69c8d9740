// Wires the API to the real printers and the transport, then runs the listener.
#include "server/server.h"

#include "server/service.h"

ServerContext make_server_context(std::shared_ptr<SharedConfig> config, std::shared_ptr<BlockingPool> pool,
                                  std::shared_ptr<Safeguards> safeguards) {
  return ServerContext{std::move(config), std::move(pool), std::move(safeguards), system_printers(),
                       system_job_runs()};
}

std::unexpected<ServeError> run_server(ServerRuntime runtime, std::shared_ptr<SharedConfig> config,
                                       std::uint16_t port, const std::filesystem::path& keys_file,
                                       std::shared_ptr<SiteTrust> sites) {
  auto safeguards = std::make_shared<Safeguards>(runtime.limits);
  auto context = std::make_shared<ServerContext>(make_server_context(std::move(config), runtime.pool, safeguards));
  context->keys = std::make_shared<IdempotencyStore>(keys_file);
  context->sites = std::move(sites);
  return run_listener(runtime.contexts, port, service_transport(runtime.limits, std::move(context)), runtime.stop);
}
