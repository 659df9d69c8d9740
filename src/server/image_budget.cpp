// The decoding budget as a Quota taken from blocking job threads.
#include "server/image_budget.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "server/memory_budget.h"

namespace {

std::size_t number_or(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  return (*end == '\0' && n > 0) ? static_cast<std::size_t>(n) : fallback;
}

Quota& decode_quota() {
  static Quota quota(number_or("KIV_IMAGE_BUDGET_MIB", 512) << 20);
  return quota;
}

std::chrono::milliseconds decode_patience() {
  static const auto patience = std::chrono::milliseconds(number_or("KIV_IMAGE_WAIT_MS", 10'000));
  return patience;
}

}  // namespace

DecodeGate image_decode_gate() {
  // One job's leases; a job decodes on one thread, the lock is for form's sake.
  struct Held {
    std::mutex mutex;
    std::vector<QuotaLease> leases;
  };
  auto held = std::make_shared<Held>();
  DecodeGate gate;
  gate.take = [held](std::uint64_t bytes) {
    Quota& quota = decode_quota();
    std::size_t amount = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, quota.capacity()));
    QuotaLease lease = quota.take_blocking(amount, decode_patience());
    if (lease.size() == 0) return false;
    std::lock_guard lock(held->mutex);
    held->leases.push_back(std::move(lease));
    return true;
  };
  gate.give_back = [held](std::uint64_t) {
    std::lock_guard lock(held->mutex);
    held->leases.clear();
  };
  return gate;
}
