// HTTP/1.1 with Beast. Framing is checked strictly: a request whose body length two
// parsers could read differently is refused, so nothing can hide a second request in it.
#include "server/http1_session.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>

#include "base/ascii.h"
#include "server/service.h"

// GCC 12 pairs the frame allocation of Asio's coroutines with the wrong operator delete
// when it inlines them, and warns of a mismatch that is not there (Asio allocates and
// frees the frame with its own matched class members).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t HEADER_LIMIT = 64 * 1024;

HttpRequest to_request(const http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  auto target = message.target();
  request.path = path_of_target(std::string_view(target.data(), target.size()));
  request.authority = std::string(message[http::field::host]);
  for (const auto& field : message) {
    auto name = field.name_string();
    request.headers.emplace_back(ascii_lower(std::string_view(name.data(), name.size())),
                                 std::string(field.value()));
  }
  return request;
}

http::response<http::string_body> to_message(HttpResponse& response, bool head, bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.keep_alive(keep_alive);
  message.content_length(response.body.size());
  if (!head) message.body() = std::move(response.body);
  return message;
}

// Transfer-Encoding must end in chunked (Beast reads any other coding as "no body"), and
// a second Host field would let the Host check and the routes see different hosts.
bool framing_ok(const http::request_parser<http::string_body>& parser) {
  const auto& message = parser.get();
  if (message.count(http::field::host) > 1) return false;
  return message.find(http::field::transfer_encoding) == message.end() || parser.chunked();
}

asio::awaitable<bool> answer(tcp::socket& socket, ServerContext& context, HttpRequest request,
                             bool keep_alive) {
  bool head = request.method == "HEAD";
  HttpResponse response = co_await respond(context, request);
  auto message = to_message(response, head, keep_alive);
  boost::system::error_code ec;
  if (head) {
    http::response_serializer<http::string_body> serializer{message};
    serializer.split(true);
    co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await http::async_write(socket, message, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !ec && keep_alive;
}

asio::awaitable<void> answer_bad_request(tcp::socket& socket) {
  http::response<http::string_body> message{http::status::bad_request, 11};
  message.set(http::field::content_type, "text/plain; charset=utf-8");
  message.keep_alive(false);
  message.body() = "Bad Request";
  message.prepare_payload();
  boost::system::error_code ec;
  co_await http::async_write(socket, message, asio::redirect_error(asio::use_awaitable, ec));
}

// Clients such as curl hold a large body back until they hear "100 Continue".
asio::awaitable<bool> continue_if_expected(tcp::socket& socket, const http::request<http::string_body>& message) {
  auto expect = message[http::field::expect];
  if (!beast::iequals(expect, "100-continue")) co_return true;
  static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(interim), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Ends a connection whose peer may still be sending: stop writing, then read and drop
// what comes for a moment, so that the peer sees the answer before the connection goes.
asio::awaitable<void> linger_close(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket.get_executor(), std::chrono::seconds(2));
  timer.async_wait([&socket](boost::system::error_code wait_error) {
    if (!wait_error) socket.close();
  });
  static thread_local char sink[16 * 1024];
  for (std::size_t drained = 0; drained < 4 * REQUEST_BODY_LIMIT;) {
    std::size_t n = co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
  timer.cancel();
}

}  // namespace

asio::awaitable<void> serve_http1(ServerContext& context, tcp::socket socket, std::string received) {
  beast::flat_buffer buffer;
  auto space = buffer.prepare(received.size());
  std::memcpy(space.data(), received.data(), received.size());
  buffer.commit(received.size());
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(HEADER_LIMIT);
    parser.body_limit(REQUEST_BODY_LIMIT);
    boost::system::error_code ec;
    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    bool too_large = ec == http::error::body_limit;
    if (ec && !too_large) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof) co_await answer_bad_request(socket);
      break;
    }
    if (!framing_ok(parser)) {
      co_await answer_bad_request(socket);
      break;
    }
    if (!too_large && !parser.is_done()) {
      if (!co_await continue_if_expected(socket, parser.get())) break;
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      too_large = ec == http::error::body_limit;
      if (ec && !too_large) break;
    }
    HttpRequest request = to_request(parser.get());
    request.body_too_large = too_large;
    if (!too_large) request.body = std::move(parser.get().body());
    // After a refused body the rest of it is still on the wire: the connection cannot go on.
    bool keep_alive = parser.get().keep_alive() && !too_large;
    if (!co_await answer(socket, context, std::move(request), keep_alive)) break;
  }
  co_await linger_close(socket);
}
