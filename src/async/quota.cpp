// The line of a Quota: takers in arrival order, each woken on its own executor or thread.
#include "async/quota.h"

#include <deque>
#include <mutex>
#include <vector>

struct QuotaLease::State {
  struct Waiter {
    std::size_t amount = 0;
    bool granted = false;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
  };
  using Wakeups = std::vector<std::shared_ptr<Wakeup>>;

  class Place;

  mutable std::mutex mutex;
  std::size_t capacity = 0;
  std::size_t max_waiting = 0;
  std::size_t used = 0;
  std::deque<std::shared_ptr<Waiter>> waiters;

  // Written so that an amount as large as the capacity cannot overflow.
  bool fits(std::size_t amount) const { return amount <= capacity - used; }

  bool try_take_locked(std::size_t amount) {
    if (!waiters.empty() || !fits(amount)) return false;
    used += amount;
    return true;
  }

  // Grants the line's head while it fits; gives the wake-ups to make after unlocking.
  Wakeups grant_locked() {
    Wakeups woken;
    while (!waiters.empty() && fits(waiters.front()->amount)) {
      std::shared_ptr<Waiter> waiter = std::move(waiters.front());
      waiters.pop_front();
      used += waiter->amount;
      waiter->granted = true;
      woken.push_back(waiter->wakeup);
    }
    return woken;
  }

  static void wake(const Wakeups& woken) {
    for (const auto& wakeup : woken) wakeup->wake();
  }

  void give_back(std::size_t amount) {
    Wakeups woken;
    {
      std::lock_guard lock(mutex);
      used -= amount;
      woken = grant_locked();
    }
    wake(woken);
  }

  // After the wait: true when the waiter was granted meanwhile, else it leaves the line (and
  // may let smaller takers behind it through).
  bool leave(const std::shared_ptr<Waiter>& waiter) {
    Wakeups woken;
    {
      std::lock_guard lock(mutex);
      if (waiter->granted) return true;
      std::erase(waiters, waiter);
      woken = grant_locked();
    }
    wake(woken);
    return false;
  }
};

// One taker's turn: served at once, refused, or a place in line until it collects. A place
// that goes uncollected (its coroutine torn down unrun) gives back a share granted meanwhile.
class QuotaLease::State::Place {
 public:
  Place(const std::shared_ptr<State>& state, std::size_t amount) : state_(state), amount_(amount) {
    std::lock_guard lock(state->mutex);
    if (state->try_take_locked(amount)) {
      served_ = true;
    } else if (amount <= state->capacity && state->waiters.size() < state->max_waiting) {
      waiter_ = std::make_shared<Waiter>(Waiter{.amount = amount});
      state->waiters.push_back(waiter_);
    }
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    if (waiter_ && state_->leave(waiter_)) state_->give_back(amount_);
  }

  bool queued() const { return waiter_ != nullptr; }
  Wakeup& wakeup() const { return *waiter_->wakeup; }

  // The lease: the share when it was granted, else empty.
  QuotaLease collect() {
    if (waiter_) served_ = state_->leave(std::exchange(waiter_, nullptr));
    return served_ ? QuotaLease(state_, amount_) : QuotaLease();
  }

 private:
  std::shared_ptr<State> state_;
  std::size_t amount_;
  bool served_ = false;
  std::shared_ptr<Waiter> waiter_;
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
  QuotaLease::State::Place place(state_, amount);
  if (place.queued()) co_await place.wakeup().wait(patience);
  co_return place.collect();
}

QuotaLease Quota::take_blocking(std::size_t amount, std::chrono::milliseconds patience) {
  QuotaLease::State::Place place(state_, amount);
  if (place.queued()) place.wakeup().wait_blocking(patience);
  return place.collect();
}

std::size_t Quota::capacity() const { return state_->capacity; }

std::size_t Quota::in_use() const {
  std::lock_guard lock(state_->mutex);
  return state_->used;
}

std::size_t Quota::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}
