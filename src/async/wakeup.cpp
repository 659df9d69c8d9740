// The wake-up call: a condition variable for threads, a cancelled timer for coroutines.
#include "async/wakeup.h"

void Wakeup::wake() {
  std::lock_guard lock(mutex_);
  if (woken_) return;
  woken_ = true;
  woken_cv_.notify_all();
  if (executor_) {
    asio::post(executor_, [timer = timer_] {
      if (auto t = timer.lock()) t->cancel();
    });
  }
}

asio::awaitable<void> Wakeup::wait(std::chrono::milliseconds patience) {
  auto executor = co_await asio::this_coro::executor;
  // FOREVER would overflow the clock's nanoseconds when added to now.
  auto timer = patience == FOREVER
                   ? std::make_shared<asio::steady_timer>(executor, std::chrono::steady_clock::time_point::max())
                   : std::make_shared<asio::steady_timer>(executor, patience);
  {
    std::lock_guard lock(mutex_);
    if (woken_) co_return;
    timer_ = timer;
    executor_ = executor;
  }
  boost::system::error_code ec;
  // Ends early when the wake-up cancels it, else at the end of the patience.
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void Wakeup::wait_blocking(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  if (patience == FOREVER)
    woken_cv_.wait(lock, [this] { return woken_; });
  else
    woken_cv_.wait_for(lock, patience, [this] { return woken_; });
}
