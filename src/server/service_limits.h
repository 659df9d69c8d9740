// The service's limits against load and abuse, and the shared budgets built from them.
// Defaults suit a point-of-sale PC; environment variables (see the README) lower them for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/environment_number.h"
#include "server/connection_limits.h"
#include "server/idempotency.h"
#include "server/memory_budget.h"

struct ServiceLimits {
  using ms = std::chrono::milliseconds;
  ms head_timeout{10'000};  // a request head (or HTTP/2's preface) from the connection or the last answer
  ms body_timeout{30'000};  // a body (or an answer being written) that makes no progress
  ms idle_timeout{75'000};  // a keep-alive connection without a request, HTTP/2 without streams
  std::size_t max_connections = 768;
  std::size_t body_budget = 64u << 20;         // request bodies buffered at once, all connections
  ms body_wait{5'000};                          // how long a body may wait for its share
  std::size_t http2_connection_buffer = 16u << 20;  // one HTTP/2 connection's share of that
  std::size_t max_print_jobs = 8;               // print jobs running at once
  std::size_t print_queue = 256;                // print jobs waiting behind them
};

// Defaults with the environment's overrides; the connection cap is 75% of `descriptor_limit`.
ServiceLimits service_limits_from_environment(std::size_t descriptor_limit);

struct Safeguards {
  explicit Safeguards(const ServiceLimits& l = {})
      : limits(l), bodies(l.body_budget), jobs(l.max_print_jobs, l.print_queue), connections(l.max_connections) {}
  ServiceLimits limits;
  Quota bodies;
  Quota jobs;
  ConnectionRegistry connections;
  // Keys of print requests; memory only unless the service gives it a file.
  std::shared_ptr<IdempotencyStore> idempotency = std::make_shared<IdempotencyStore>();
};

// What a request answered with 503 carries: when to try again, in seconds.
inline constexpr const char* RETRY_AFTER_SECONDS = "2";
