// For tests: a blocking HTTP/1.1 server on 127.0.0.1 that answers from a function and
// remembers every request head it received.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/asio.h"

class TestHttpServer {
 public:
  // `respond` turns a request head into the whole response (status line, headers, body);
  // the connection stays open `linger` after it is written.
  explicit TestHttpServer(std::function<std::string(const std::string&)> respond,
                          std::chrono::milliseconds linger = {})
      : respond_(std::move(respond)),
        linger_(linger),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        thread_([this] { serve(); }) {}

  ~TestHttpServer() {
    stopping_ = true;
    // Wake the blocking accept with a connection of our own.
    boost::system::error_code ignored;
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string ok(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  void serve() {
    while (true) {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      if (ec) continue;
      std::string head;
      asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", ec);
      if (ec) continue;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      asio::write(socket, asio::buffer(respond_(head)), ec);
      std::this_thread::sleep_for(linger_);
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  std::function<std::string(const std::string&)> respond_;
  std::chrono::milliseconds linger_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;  // last: it starts once everything above exists
};
