// What keeps idle and slow connections from holding the service: a deadline per phase of a
// connection, and a cap on connections that closes the longest-idle ones first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/asio.h"

// Runs its action (by default: close the socket) when the deadline of the current phase
// passes. Lives on the connection's own executor, like the socket.
class Watchdog {
 public:
  explicit Watchdog(asio::ip::tcp::socket& socket);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A new deadline `within` from now; replaces the one before.
  void arm(std::chrono::milliseconds within);
  void disarm();
  // Replaces closing the socket (HTTP/2 says GOAWAY first).
  void on_expiry(std::function<void()> action) { action_ = std::move(action); }
  bool expired() const { return expired_; }

 private:
  asio::ip::tcp::socket& socket_;
  asio::steady_timer timer_;
  std::function<void()> action_;
  bool expired_ = false;
};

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
