// Shared budgets (bytes of request bodies, print-job slots, decoding memory, the fair lock's
// readers): a share is taken before the work and given back after it; a taker that finds no
// room waits its turn in line, first come first served, for as long as its patience lasts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "async/wakeup.h"
#include "base/asio.h"

class Quota;

// A share of a Quota, given back when the lease ends. Move-only.
class QuotaLease {
 public:
  QuotaLease() = default;
  QuotaLease(QuotaLease&& other) noexcept;
  QuotaLease& operator=(QuotaLease&& other) noexcept;
  QuotaLease(const QuotaLease&) = delete;
  QuotaLease& operator=(const QuotaLease&) = delete;
  ~QuotaLease() { reset(); }

  // Takes `more` at once when there is room and nobody waits; false leaves the lease as it is.
  bool try_grow(std::size_t more);
  std::size_t size() const { return bytes_; }
  void reset();

 private:
  friend class Quota;
  struct State;
  QuotaLease(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}
  std::shared_ptr<State> state_;
  std::size_t bytes_ = 0;
};

class Quota {
 public:
  // `max_waiting` bounds the queue of takers; one more is refused at once.
  explicit Quota(std::size_t capacity, std::size_t max_waiting = SIZE_MAX);

  // A lease of `amount` without waiting, or an empty lease (size 0) when there is no room.
  QuotaLease try_take(std::size_t amount);
  // Waits up to `patience` (Wakeup::FOREVER: no limit) without holding the thread; empty
  // lease when the time ran out, the queue was full, or `amount` is more than the whole
  // capacity. A coroutine torn down while it waits gives its place, or its late grant, back.
  asio::awaitable<QuotaLease> take(std::size_t amount, std::chrono::milliseconds patience);
  // The same for threads that may block (print jobs).
  QuotaLease take_blocking(std::size_t amount, std::chrono::milliseconds patience);
  // A lease of nothing, to grow with try_grow.
  QuotaLease empty_lease();

  std::size_t capacity() const;
  std::size_t in_use() const;
  // Takers in line, not yet granted.
  std::size_t waiting() const;

 private:
  std::shared_ptr<QuotaLease::State> state_;
};
