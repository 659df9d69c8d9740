// The lock's queue: waiters are admitted strictly in arrival order.
#include "async/fair_rw_lock.h"

#include <condition_variable>

FairRwLock::Hold& FairRwLock::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    mode_ = other.mode_;
  }
  return *this;
}

void FairRwLock::Hold::release() {
  if (FairRwLock* lock = std::exchange(lock_, nullptr)) lock->release(mode_);
}

bool FairRwLock::can_take_now(Mode mode) const {
  // A queue means someone came first, even when the lock itself would allow us.
  if (!waiters_.empty() || writer_) return false;
  return mode == Mode::shared || readers_ == 0;
}

void FairRwLock::take(Mode mode) {
  if (mode == Mode::shared)
    ++readers_;
  else
    writer_ = true;
}

std::optional<FairRwLock::Hold> FairRwLock::try_lock(Mode mode) {
  std::lock_guard guard(mutex_);
  if (!can_take_now(mode)) return std::nullopt;
  take(mode);
  return Hold(this, mode);
}

std::size_t FairRwLock::waiting() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

void FairRwLock::enqueue(Mode mode, Grant grant) {
  std::unique_lock guard(mutex_);
  if (can_take_now(mode)) {
    take(mode);
    guard.unlock();
    grant(Hold(this, mode));
    return;
  }
  waiters_.push_back(Waiter{mode, std::move(grant)});
}

FairRwLock::Hold FairRwLock::lock_blocking(Mode mode) {
  std::mutex slot_mutex;
  std::condition_variable granted;
  Hold slot;
  enqueue(mode, [&](Hold hold) {
    // Notified while slot_mutex is held, so the waiter cannot return (and destroy the
    // condition variable) before notify_one is done with it.
    std::lock_guard slot_guard(slot_mutex);
    slot = std::move(hold);
    granted.notify_one();
  });
  std::unique_lock slot_guard(slot_mutex);
  granted.wait(slot_guard, [&] { return slot.owns(); });
  return slot;
}

asio::awaitable<FairRwLock::Hold> FairRwLock::lock_async(Mode mode) {
  // The common case (nobody waiting) needs no round trip through the executor.
  if (auto hold = try_lock(mode)) co_return std::move(*hold);
  co_return co_await async_lock(mode, asio::use_awaitable);
}

std::vector<std::pair<FairRwLock::Grant, FairRwLock::Hold>> FairRwLock::admit_from_head() {
  std::vector<std::pair<Grant, Hold>> admitted;
  while (!waiters_.empty()) {
    Mode mode = waiters_.front().mode;
    bool fits = mode == Mode::shared ? !writer_ : (!writer_ && readers_ == 0);
    if (!fits) break;
    take(mode);
    admitted.emplace_back(std::move(waiters_.front().grant), Hold(this, mode));
    waiters_.pop_front();
    if (mode == Mode::exclusive) break;
  }
  return admitted;
}

void FairRwLock::release(Mode mode) {
  std::vector<std::pair<Grant, Hold>> admitted;
  {
    std::lock_guard guard(mutex_);
    if (mode == Mode::shared)
      --readers_;
    else
      writer_ = false;
    admitted = admit_from_head();
  }
  for (auto& [grant, hold] : admitted) grant(std::move(hold));
}
