// A first-come-first-served readers-writer lock, waited on by co_await or by blocking.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/asio.h"

class FairRwLock {
 public:
  enum class Mode { shared, exclusive };

  // Ownership of the lock in one mode; released when it goes. An empty Hold owns nothing.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), mode_(other.mode_) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    bool owns() const { return lock_ != nullptr; }
    void release();

   private:
    friend class FairRwLock;
    Hold(FairRwLock* lock, Mode mode) : lock_(lock), mode_(mode) {}
    FairRwLock* lock_ = nullptr;
    Mode mode_ = Mode::shared;
  };

  FairRwLock() = default;
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  // Takes the lock at once when nobody holds it incompatibly and nobody waits; else nothing.
  std::optional<Hold> try_lock(Mode mode);

  // Blocks the calling thread until the lock is granted in arrival order.
  Hold lock_blocking(Mode mode);

  // Queues in arrival order; the completion (signature void(Hold)) is posted to the
  // handler's associated executor once granted. The executor is kept busy meanwhile.
  template <class Token>
  auto async_lock(Mode mode, Token&& token);

  // The coroutine form: takes the lock at once when it is free, else waits without
  // blocking the thread.
  asio::awaitable<Hold> lock_async(Mode mode);

  // How many are queued, not yet granted (for tests and diagnostics).
  std::size_t waiting() const;

 private:
  using Grant = std::move_only_function<void(Hold)>;
  struct Waiter {
    Mode mode;
    Grant grant;
  };

  // Grants at once when possible, else queues; `grant` is called outside mutex_.
  void enqueue(Mode mode, Grant grant);
  bool can_take_now(Mode mode) const;
  void take(Mode mode);
  void release(Mode mode);
  // Admits the waiters at the head that can hold together; their holds are already
  // counted, and the caller hands them out once mutex_ is unlocked.
  std::vector<std::pair<Grant, Hold>> admit_from_head();

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

template <class Token>
auto FairRwLock::async_lock(Mode mode, Token&& token) {
  return asio::async_initiate<Token, void(Hold)>(
      [this, mode](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto busy = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        enqueue(mode, [handler = std::move(handler), busy = std::move(busy)](Hold hold) mutable {
          // The hold travels inside the posted function: if that is destroyed unrun (its
          // executor shut down), the lock is released instead of leaking.
          asio::post(busy, [handler = std::move(handler), hold = std::move(hold)]() mutable {
            std::move(handler)(std::move(hold));
          });
        });
      },
      token);
}
