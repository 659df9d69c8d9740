// The service's limits against load and abuse, and the shared budgets built from them.
// Defaults suit a point-of-sale PC; environment variables (see the README) lower them for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "async/quota.h"
#include "http/transport.h"
#include "server/idempotency.h"

// The transport's limits, and the print jobs' below them. The values here serve tests and
// tools; the agent's own come from service_limits_from_environment.
struct ServiceLimits : TransportLimits {
  std::size_t max_print_jobs = 8;  // print jobs running at once
  std::size_t print_queue = 256;   // print jobs waiting behind them
};

// The agent's limits: 75% of `descriptor_limit` connections, 2 x the logical processors in
// print jobs, the rest as above; then the environment's overrides.
ServiceLimits service_limits_from_environment(std::size_t descriptor_limit);

struct Safeguards {
  explicit Safeguards(const ServiceLimits& l = {})
      : limits(l), jobs(l.max_print_jobs, l.print_queue) {}
  ServiceLimits limits;
  Quota jobs;
  // Keys of print requests; memory only unless the service gives it a file.
  std::shared_ptr<IdempotencyStore> idempotency = std::make_shared<IdempotencyStore>();
};

// What a request answered with 503 carries: when to try again, in seconds.
inline constexpr const char* RETRY_AFTER_SECONDS = "2";
