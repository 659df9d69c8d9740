// The decoding budget as a Quota taken from blocking job threads.
#include "job/image_budget.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

DecodeGate ImageBudget::gate() {
  // One job's leases; a job decodes on one thread, the lock is for form's sake.
  struct Held {
    std::mutex mutex;
    std::vector<QuotaLease> leases;
  };
  auto held = std::make_shared<Held>();
  DecodeGate gate;
  gate.take = [this, held](std::uint64_t bytes) {
    std::size_t amount = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, quota_.capacity()));
    QuotaLease lease = quota_.take_blocking(amount, wait_);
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
