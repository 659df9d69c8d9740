// What keeps many connections from holding the service: a cap on open connections that
// closes the longest-idle ones first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/asio.h"

class ConnectionRegistry {
 public:
  struct Entry;
  // A connection's membership; leaving the registry when destroyed.
  using Membership = std::shared_ptr<Entry>;

  explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}

  // Adds a connection that lives on `executor`. At the cap, the longest-idle member is closed
  // (its `close`, run on its executor) to make room; with no idle member the newcomer is
  // refused (null).
  Membership join(asio::any_io_executor executor);
  // Idle: waiting for a request (HTTP/1.1) or without open streams (HTTP/2).
  void set_idle(Entry& entry, bool idle);
  std::size_t size() const;
  // Members that are not idle: a request being read, run or answered.
  std::size_t busy_count() const;

 private:
  void leave(Entry& entry);

  std::size_t cap_;
  mutable std::mutex mutex_;
  std::list<Entry*> members_;
  std::size_t count_ = 0;
};

struct ConnectionRegistry::Entry : std::enable_shared_from_this<Entry> {
  ConnectionRegistry* registry = nullptr;
  asio::any_io_executor executor;
  // Set by the session that owns the socket; touched only on `executor`.
  std::function<void()> close;
  bool idle = true;
  bool listed = false;
  std::chrono::steady_clock::time_point idle_since;
  std::list<Entry*>::iterator position;
  ~Entry();
};

// A session's place in the registry; an empty one (no registry) does nothing.
struct ConnectionGuard {
  ConnectionRegistry::Membership membership;
  void set_idle(bool idle) {
    if (membership) membership->registry->set_idle(*membership, idle);
  }
  void on_close(std::function<void()> close) {
    if (membership) membership->close = std::move(close);
  }
};
