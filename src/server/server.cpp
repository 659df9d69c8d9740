// Wires the API to the real printers and the transport, then runs the listener.
#include "server/server.h"

#include "printer/discovery.h"
#include "printer/dispatch.h"
#include "printer/job_state.h"
#include "server/service.h"

ServerContext make_server_context(std::shared_ptr<SharedConfig> config, std::shared_ptr<BlockingPool> pool,
                                  std::shared_ptr<Safeguards> safeguards) {
  auto print = [safeguards](const PrintJob& job) { return run_print_job(job, safeguards->images); };
  ServerContext context{std::move(config), std::move(pool), [] { return list_printers(); }, std::move(print),
                        std::move(safeguards)};
  context.send_raw = [](const std::string& printer, const Bytes& stream) {
    return send_raw_to_printer(printer, stream);
  };
  context.job_status = [](const std::string& printer, std::uint32_t job, const JobStatus& last) {
    return query_job_status(printer, job, last);
  };
  context.printer_statuses = [] { return query_printer_statuses(); };
  return context;
}

std::unexpected<ServeError> run_server(ServerRuntime runtime, std::shared_ptr<SharedConfig> config,
                                       std::uint16_t port) {
  auto safeguards = std::make_shared<Safeguards>(runtime.limits);
  safeguards->idempotency = std::make_shared<IdempotencyStore>(idempotency_file_path());
  auto context = std::make_shared<ServerContext>(make_server_context(std::move(config), runtime.pool, safeguards));
  return run_listener(runtime.contexts, port, service_transport(runtime.limits, std::move(context)));
}
