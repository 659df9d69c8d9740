// One waiter's wake-up call, made once from any thread: awaited by a coroutine on its own
// executor or by a blocked thread, each for at most its patience. Whatever waits in line for
// a grant (a quota's share, the fair lock, a key's first answer) waits on one of these.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/asio.h"

class Wakeup {
 public:
  // Patience that never runs out.
  static constexpr auto FOREVER = std::chrono::milliseconds::max();

  // Wakes the waiter, or lets it through at once when it has not begun to wait; later calls
  // do nothing. The caller must keep the Wakeup alive for the call (hold it by shared_ptr).
  void wake();

  // Returns once woken or when `patience` has passed. The coroutine's executor must run one
  // handler at a time (an io_context on one thread, or a strand): the wake-up is posted there.
  asio::awaitable<void> wait(std::chrono::milliseconds patience);
  void wait_blocking(std::chrono::milliseconds patience);

 private:
  std::mutex mutex_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
  // The waiting coroutine's timer, cancelled on its own executor only.
  std::weak_ptr<asio::steady_timer> timer_;
  asio::any_io_executor executor_;
};
