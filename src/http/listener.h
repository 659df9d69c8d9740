// The loopback listener: bind 127.0.0.1 at the port, then accept until the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <expected>
#include <memory>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "http/transport.h"

// Why the listener stopped.
struct ServeError {
  bool bind_failed = false;
  Error error;
  bool address_in_use = false;  // another program (another agent, most likely) holds the port
  bool stopped = false;  // asked to, by ListenerStop: no error at all
};

// Ends an accept loop from another thread: its listener closes, so that no new connection
// comes in, and run_listener returns with `stopped` once the requests under way are
// answered, or after `grace`.
class ListenerStop {
 public:
  explicit ListenerStop(std::chrono::milliseconds grace = std::chrono::seconds(4)) : grace_(grace) {}
  std::chrono::milliseconds grace() const { return grace_; }

  // Any thread, before or while the loop runs; returns once the listener is closed (or,
  // should the loop be stuck, after two seconds).
  void request();

  // For the loop: the port it listens on now; true when a stop was asked already.
  bool listening(std::uint16_t port);
  bool requested() const;
  void closed();

 private:
  mutable std::mutex mutex_;
  std::condition_variable closed_cv_;
  bool requested_ = false;
  bool closed_ = false;
  std::uint16_t port_ = 0;
  std::chrono::milliseconds grace_;
};

// Runs the accept loop on the calling thread; connections spread over `contexts` (each run
// by one thread), taken in turn. Returns when `stop` asks it to (`stopped` true), or with an
// error: the port could not be bound (`bind_failed` true), or the loop itself failed.
std::unexpected<ServeError> run_listener(const std::vector<asio::io_context*>& contexts, std::uint16_t port,
                                         std::shared_ptr<Transport> transport,
                                         std::shared_ptr<ListenerStop> stop = nullptr);
