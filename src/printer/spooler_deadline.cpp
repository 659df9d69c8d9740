// The thread's print-system deadline.
#include "printer/spooler_deadline.h"

#include <algorithm>

namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> current;

}  // namespace

SpoolerDeadline::SpoolerDeadline(std::optional<std::chrono::steady_clock::time_point> until) : previous_(current) {
  if (until) current = previous_ ? std::min(*previous_, *until) : *until;
}

SpoolerDeadline::~SpoolerDeadline() { current = previous_; }

std::chrono::milliseconds SpoolerDeadline::bound(std::chrono::milliseconds wait) {
  if (!current) return wait;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*current - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), wait);
}
