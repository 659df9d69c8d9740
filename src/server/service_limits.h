// The service's limits against load and abuse, and the shared budgets built from them.
// Defaults suit a point-of-sale PC; environment variables (see the README) lower them for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "async/quota.h"
#include "http/transport.h"
#include "job/image_budget.h"

// The transport's limits, and the print jobs' below them. The values here serve tests and
// tools; the agent's own come from service_limits_from_environment.
struct ServiceLimits : TransportLimits {
  std::size_t max_print_jobs = 8;  // print jobs running at once
  std::size_t print_queue = 256;   // print jobs waiting behind them
  ImageLimits images;              // their logos' decoding
};

// Defaults with the environment's overrides; the connection cap is taken from the descriptors
// still free once the runtime holds its own (75% of them, at least 16 where they allow).
ServiceLimits service_limits_from_environment(std::size_t descriptors_free);

struct Safeguards {
  explicit Safeguards(const ServiceLimits& l = {})
      : limits(l), jobs(l.max_print_jobs, l.print_queue), images(l.images) {}
  ServiceLimits limits;
  Quota jobs;
  ImageBudget images;
};

// What a request answered with 503 carries: when to try again.
inline constexpr auto RETRY_AFTER = std::chrono::seconds(2);

// The 503's retry-after value: whole seconds in decimal, as HTTP has it.
inline std::string retry_after_value() { return std::to_string(RETRY_AFTER.count()); }
