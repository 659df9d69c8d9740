// Limits from the environment: each variable is a whole number; anything else keeps the default.
#include "server/service_limits.h"

#include "platform/environment.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

namespace {

void read_ms(const char* name, std::chrono::milliseconds& into) {
  if (auto n = number_from_environment(name)) into = std::chrono::milliseconds(*n);
}

void read_mib(const char* name, std::size_t& into) {
  if (auto n = number_from_environment(name); n && *n < (std::size_t{1} << 20)) into = *n << 20;
}

// Descriptors kept back even when few are free: the listener, a newcomer over the cap, the
// log opened anew, a print's spooler connections and a file.
constexpr std::size_t DESCRIPTOR_RESERVE = 6;
constexpr std::size_t CONNECTION_FLOOR = 16;

// Three quarters of the free descriptors, the rest staying for the log, the spooler's
// connections, files and pipes; at least 16 where that many fit beside the reserve. A cap
// above the free descriptors would never be reached: the accept would fail first, and no
// idle connection would be closed for a newcomer.
std::size_t connection_cap(std::size_t descriptors_free) {
  std::size_t floor = descriptors_free > DESCRIPTOR_RESERVE ? descriptors_free - DESCRIPTOR_RESERVE : 1;
  return std::max(descriptors_free / 4 * 3, std::min(CONNECTION_FLOOR, floor));
}

}  // namespace

ServiceLimits service_limits_from_environment(std::size_t descriptors_free) {
  ServiceLimits limits;
  limits.max_connections = connection_cap(descriptors_free);
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  limits.max_print_jobs = 2 * cpus;
  read_ms("KIV_HEAD_TIMEOUT_MS", limits.head_timeout);
  read_ms("KIV_BODY_TIMEOUT_MS", limits.body_timeout);
  read_ms("KIV_IDLE_TIMEOUT_MS", limits.idle_timeout);
  read_ms("KIV_BODY_WAIT_MS", limits.body_wait);
  if (auto n = number_from_environment("KIV_MAX_CONNECTIONS")) limits.max_connections = *n;
  read_mib("KIV_BODY_BUDGET_MIB", limits.body_budget);
  read_mib("KIV_HTTP2_CONNECTION_BUFFER_MIB", limits.http2_connection_buffer);
  if (auto n = number_from_environment("KIV_MAX_PRINT_JOBS")) limits.max_print_jobs = *n;
  if (auto n = number_from_environment("KIV_PRINT_QUEUE")) limits.print_queue = *n;
  read_mib("KIV_IMAGE_BUDGET_MIB", limits.images.budget);
  read_ms("KIV_IMAGE_WAIT_MS", limits.images.wait);
  return limits;
}
