// A first-come-first-served readers-writer lock, waited on by co_await or by blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "async/quota.h"
#include "base/asio.h"

// A Quota's line: a reader takes one unit, a writer all of them, so a writer waits for
// every reader to leave, and readers that arrive behind a waiting writer wait behind it.
class FairRwLock {
 public:
  enum class Mode { shared, exclusive };

  // Ownership of the lock in one mode; released when it goes. An empty Hold owns nothing.
  class Hold {
   public:
    Hold() = default;
    bool owns() const { return lease_.size() > 0; }
    void release() { lease_.reset(); }

   private:
    friend class FairRwLock;
    explicit Hold(QuotaLease lease) : lease_(std::move(lease)) {}
    QuotaLease lease_;
  };

  FairRwLock() = default;
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  // Takes the lock at once when nobody holds it incompatibly and nobody waits; else nothing.
  std::optional<Hold> try_lock(Mode mode);

  // Blocks the calling thread until the lock is granted in arrival order.
  Hold lock_blocking(Mode mode);

  // The coroutine form: waits in the same line without blocking the thread. A coroutine torn
  // down while it waits (its executor shut down) gives the lock back.
  asio::awaitable<Hold> lock_async(Mode mode);

  // How many are queued, not yet granted (for tests and diagnostics).
  std::size_t waiting() const { return units_.waiting(); }

 private:
  static constexpr std::size_t ALL = SIZE_MAX;
  static std::size_t units(Mode mode) { return mode == Mode::shared ? 1 : ALL; }

  Quota units_{ALL};
};
