// Listener and accept loop; each connection is told apart by its first bytes (HTTP/2's
// preface or anything else, read as HTTP/1.1) and served on one worker's io_context,
// taken in turn.
#include "http/listener.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <thread>
#include <tuple>

#include "base/log.h"
#include "base/os_error_text.h"
#include "platform/listen_socket.h"
#include "http/connection_registry.h"
#include "http/http1_session.h"
#include "http/http2_session.h"

using asio::ip::tcp;
using boost::beast::tcp_stream;

namespace {

constexpr int BACKLOG = 128;
// After a failed accept that is not one connection's fault (out of descriptors, say): a
// pause, so that the loop does not spin and flood the log while the cause lasts.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::seconds(1);

std::string describe(const boost::system::error_code& ec) {
  return describe_os_error(ec.message(), ec.value());
}

Expected<tcp::acceptor, ServeError> bind_listener(asio::io_context& io, std::uint16_t port) {
  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec)) return std::unexpected(ServeError{true, Error{describe(ec)}});
  // The port is never shared: a second agent on it must still fail here, but a restart may
  // bind over the last run's closed connections.
  if (auto exclusive = prepare_exclusive_listener(static_cast<std::uintptr_t>(acceptor.native_handle()));
      !exclusive)
    return std::unexpected(ServeError{true, exclusive.error()});
  if (!acceptor.bind(endpoint, ec) && !acceptor.listen(BACKLOG, ec)) return acceptor;
  // EADDRINUSE and Winsock's 10048 alike.
  return std::unexpected(
      ServeError{.bind_failed = true, .error = Error{describe(ec)}, .address_in_use = ec == asio::error::address_in_use});
}

// Reads until the bytes either are the HTTP/2 preface or cannot become it.
asio::awaitable<std::pair<bool, std::string>> sniff(tcp_stream& stream) {
  std::string received;
  std::array<char, 4096> buffer;
  for (;;) {
    std::size_t common = std::min(received.size(), HTTP2_PREFACE.size());
    if (received.compare(0, common, HTTP2_PREFACE.substr(0, common)) != 0) co_return std::pair{false, received};
    if (common == HTTP2_PREFACE.size()) co_return std::pair{true, received};
    boost::system::error_code ec;
    std::size_t n = co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::pair{false, std::string()};
    received.append(buffer.data(), n);
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Transport> transport, tcp::socket socket) {
  try {
    const TransportLimits& limits = transport->limits;
    ConnectionGuard guard{transport->connections.join(socket.get_executor())};
    if (!guard.membership) co_return;  // at the cap with every connection busy
    // The HTTP/2 preface or the start of a request head, within the head's time limit.
    tcp_stream stream(std::move(socket));
    guard.on_close([&stream] { stream.close(); });
    stream.expires_after(limits.head_timeout);
    auto [http2, received] = co_await sniff(stream);
    guard.on_close(nullptr);
    if (received.empty()) co_return;
    // Each protocol keeps its own time limits from here.
    stream.expires_never();
    if (http2)
      co_await serve_http2(transport, stream.release_socket(), std::move(received), guard);
    else
      co_await serve_http1(*transport, stream.release_socket(), std::move(received), guard);
  } catch (const std::exception& e) {
    log_error(log_target::server, std::string(CONNECTION_FAULT) + e.what());
  }
}

// Failures that concern only the connection being accepted.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::connection_refused;
}

std::unexpected<ServeError> stopped(tcp::acceptor& acceptor, ListenerStop& stop, const Transport& transport) {
  boost::system::error_code ignored;
  acceptor.close(ignored);
  stop.closed();
  // The requests under way get their answers: a print being sent finishes and is told.
  const auto deadline = std::chrono::steady_clock::now() + stop.grace();
  while (transport.connections.busy_count() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::unexpected(ServeError{.bind_failed = false, .error = {}, .address_in_use = false, .stopped = true});
}

}  // namespace

void ListenerStop::request() {
  std::uint16_t port = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    requested_ = true;
    port = port_;
  }
  // A blocking accept wakes for a connection, portably; the loop then sees the request.
  if (port != 0) {
    asio::io_context io;
    tcp::socket knock(io);
    boost::system::error_code ignored;
    knock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ignored);
  }
  std::unique_lock lock(mutex_);
  closed_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return closed_; });
}

bool ListenerStop::listening(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  port_ = port;
  return requested_;
}

bool ListenerStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void ListenerStop::closed() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closed_cv_.notify_all();
}

std::unexpected<ServeError> run_listener(const std::vector<asio::io_context*>& contexts, std::uint16_t port,
                                         std::shared_ptr<Transport> transport, std::shared_ptr<ListenerStop> stop) {
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto acceptor = bind_listener(*contexts.front(), port);
  if (!acceptor) return std::unexpected(std::move(acceptor.error()));
  log_info(log_target::server, "HTTP 服务启动: http://" + address);
  if (stop && stop->listening(acceptor->local_endpoint().port())) return stopped(*acceptor, *stop, *transport);
  for (std::size_t next = 0;; next = (next + 1) % contexts.size()) {
    boost::system::error_code ec;
    tcp::socket socket = acceptor->accept(*contexts[next], ec);
    if (stop && stop->requested()) return stopped(*acceptor, *stop, *transport);
    if (ec) {
      if (is_connection_error(ec)) continue;
      log_error(log_target::server, "accept error: " + describe(ec));
      std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // A print's child process started while this connection is open must not hold it.
    // Best effort: a socket a child still holds only delays the close its peer sees.
    std::ignore = keep_socket_from_children(static_cast<std::uintptr_t>(socket.native_handle()));
    asio::co_spawn(socket.get_executor(), serve_connection(transport, std::move(socket)), asio::detached);
  }
}
