// The fair lock over its Quota: every mode waits without a time limit.
#include "async/fair_rw_lock.h"

std::optional<FairRwLock::Hold> FairRwLock::try_lock(Mode mode) {
  QuotaLease lease = units_.try_take(units(mode));
  if (lease.size() == 0) return std::nullopt;
  return Hold(std::move(lease));
}

FairRwLock::Hold FairRwLock::lock_blocking(Mode mode) {
  return Hold(units_.take_blocking(units(mode), Wakeup::FOREVER));
}

asio::awaitable<FairRwLock::Hold> FairRwLock::lock_async(Mode mode) {
  co_return Hold(co_await units_.take(units(mode), Wakeup::FOREVER));
}
