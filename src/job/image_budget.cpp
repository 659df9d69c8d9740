// The decoding budget as a Quota taken from blocking job threads.
#include "job/image_budget.h"

#include <memory>
#include <mutex>
#include <vector>

#include "async/quota.h"
#include "platform/environment.h"

namespace {

Quota& decode_quota() {
  auto mib = number_from_environment("KIV_IMAGE_BUDGET_MIB");
  static Quota quota((mib && *mib < (std::size_t{1} << 20) ? *mib : 512) << 20);
  return quota;
}

std::chrono::milliseconds decode_patience() {
  static const auto patience =
      std::chrono::milliseconds(number_from_environment("KIV_IMAGE_WAIT_MS").value_or(10'000));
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
