// The queue of a Quota: waiters in arrival order, each woken on its own executor or thread.
#include "async/quota.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

struct QuotaLease::State {
  struct Waiter {
    std::size_t amount = 0;
    bool granted = false;
    std::function<void()> wake;  // called without the lock held
  };

  std::mutex mutex;
  std::size_t capacity = 0;
  std::size_t max_waiting = 0;
  std::size_t used = 0;
  std::deque<std::shared_ptr<Waiter>> waiters;

  // Grants the queue's head while it fits; gives the wake-ups to make after unlocking.
  std::vector<std::function<void()>> grant_locked() {
    std::vector<std::function<void()>> wakes;
    while (!waiters.empty() && used + waiters.front()->amount <= capacity) {
      auto waiter = std::move(waiters.front());
      waiters.pop_front();
      used += waiter->amount;
      waiter->granted = true;
      wakes.push_back(std::move(waiter->wake));
    }
    return wakes;
  }

  void give_back(std::size_t amount) {
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard lock(mutex);
      used -= amount;
      wakes = grant_locked();
    }
    for (auto& wake : wakes) wake();
  }

  bool try_take_locked(std::size_t amount) {
    if (!waiters.empty() || used + amount > capacity) return false;
    used += amount;
    return true;
  }

  // Null with `refused` false: taken at once. Null with `refused` true: `amount` never fits or
  // the queue is full. Otherwise the waiter now queued.
  std::shared_ptr<Waiter> enqueue(std::size_t amount, std::function<void()> wake, bool& refused) {
    std::lock_guard lock(mutex);
    refused = false;
    if (try_take_locked(amount)) return nullptr;
    if (amount > capacity || waiters.size() >= max_waiting) {
      refused = true;
      return nullptr;
    }
    auto waiter = std::make_shared<Waiter>(Waiter{amount, false, std::move(wake)});
    waiters.push_back(waiter);
    return waiter;
  }

  // After the wait: true when the waiter was granted, else it leaves the queue (and may let
  // smaller waiters behind it through).
  bool settle(const std::shared_ptr<Waiter>& waiter) {
    std::vector<std::function<void()>> wakes;
    bool granted;
    {
      std::lock_guard lock(mutex);
      granted = waiter->granted;
      if (!granted) {
        std::erase(waiters, waiter);
        wakes = grant_locked();
      }
    }
    for (auto& wake : wakes) wake();
    return granted;
  }
};

QuotaLease::QuotaLease(QuotaLease&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

QuotaLease& QuotaLease::operator=(QuotaLease&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool QuotaLease::try_grow(std::size_t more) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->try_take_locked(more)) return false;
  }
  bytes_ += more;
  return true;
}

void QuotaLease::reset() {
  if (state_ && bytes_ > 0) state_->give_back(bytes_);
  bytes_ = 0;
  state_.reset();
}

Quota::Quota(std::size_t capacity, std::size_t max_waiting) : state_(std::make_shared<QuotaLease::State>()) {
  state_->capacity = capacity;
  state_->max_waiting = max_waiting;
}

QuotaLease Quota::try_take(std::size_t amount) {
  std::lock_guard lock(state_->mutex);
  if (!state_->try_take_locked(amount)) return QuotaLease();
  return QuotaLease(state_, amount);
}

QuotaLease Quota::empty_lease() { return QuotaLease(state_, 0); }

asio::awaitable<QuotaLease> Quota::take(std::size_t amount, std::chrono::milliseconds patience) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, patience);
  // The grant comes from whichever thread gives back; the timer is touched on its own executor only.
  auto wake = [executor, weak = std::weak_ptr(timer)] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  bool refused = false;
  auto waiter = state_->enqueue(amount, wake, refused);
  if (refused) co_return QuotaLease();
  if (!waiter) co_return QuotaLease(state_, amount);
  boost::system::error_code ec;
  // Woken early by the grant (the wait is cancelled), or at the end of its patience.
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!state_->settle(waiter)) co_return QuotaLease();
  co_return QuotaLease(state_, amount);
}

QuotaLease Quota::take_blocking(std::size_t amount, std::chrono::milliseconds patience) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };
  auto signal = std::make_shared<Signal>();
  auto wake = [signal] {
    std::lock_guard lock(signal->mutex);
    signal->woken = true;
    signal->cv.notify_all();
  };
  bool refused = false;
  auto waiter = state_->enqueue(amount, wake, refused);
  if (refused) return QuotaLease();
  if (!waiter) return QuotaLease(state_, amount);
  {
    std::unique_lock lock(signal->mutex);
    signal->cv.wait_for(lock, patience, [&] { return signal->woken; });
  }
  if (!state_->settle(waiter)) return QuotaLease();
  return QuotaLease(state_, amount);
}

std::size_t Quota::capacity() const { return state_->capacity; }

std::size_t Quota::in_use() const {
  std::lock_guard lock(state_->mutex);
  return state_->used;
}
