// HTTP/1.1 with Beast. Framing is checked strictly: a request whose body length two
// parsers could read differently is refused, so nothing can hide a second request in it.
#include "http/http1_session.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/ascii.h"

// GCC 12 pairs the frame allocation of Asio's coroutines with the wrong operator delete
// when it inlines them, and warns of a mismatch that is not there (Asio allocates and
// frees the frame with its own matched class members).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using beast::tcp_stream;

namespace {

constexpr std::size_t HEADER_LIMIT = 64 * 1024;

HttpRequest to_request(const http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  auto target = message.target();
  std::string_view target_text(target.data(), target.size());
  request.authority = std::string(message[http::field::host]);
  if (auto absolute = absolute_target(target_text)) {
    // The URI names the host; the Host field stays among the headers, where the service holds
    // it against the URI's. HTTP/1.1 wants the field all the same, so without it none is named.
    bool has_host = message.count(http::field::host) > 0;
    request.authority = has_host ? std::move(absolute->authority) : std::string();
    request.path = std::move(absolute->path);
  } else {
    request.path = path_of_target(target_text);
  }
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

asio::awaitable<bool> answer(tcp_stream& stream, Transport& transport, HttpRequest request, bool keep_alive) {
  bool head = request.method == "HEAD";
  HttpResponse response = co_await transport.handler(request);
  auto message = to_message(response, head, keep_alive);
  boost::system::error_code ec;
  // A client that does not read its answer must not hold the connection for ever.
  stream.expires_after(transport.limits.body_timeout);
  if (head) {
    http::response_serializer<http::string_body> serializer{message};
    serializer.split(true);
    co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  }
  stream.expires_never();
  co_return !ec && keep_alive;
}

// An answer of the session itself, before any request reached the routes; the connection ends.
asio::awaitable<void> answer_and_close(tcp_stream& stream, const Transport& transport, http::status status,
                                       std::string text) {
  http::response<http::string_body> message{status, 11};
  message.set(http::field::content_type, "text/plain; charset=utf-8");
  for (const auto& [name, value] : transport.own_answer_headers) message.insert(name, value);
  message.keep_alive(false);
  message.body() = std::move(text);
  message.prepare_payload();
  boost::system::error_code ec;
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> answer_bad_request(tcp_stream& stream, const Transport& transport) {
  co_await answer_and_close(stream, transport, http::status::bad_request, "Bad Request");
}

// The peer broke the message's syntax, as opposed to going away or timing out.
bool is_parse_error(const boost::system::error_code& ec) {
  static const auto& category = http::make_error_code(http::error::bad_target).category();
  return ec.category() == category && ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more && ec != http::error::body_limit;
}

// Clients such as curl hold a large body back until they hear "100 Continue".
asio::awaitable<bool> continue_if_expected(tcp_stream& stream, const http::request<http::string_body>& message) {
  auto expect = message[http::field::expect];
  if (!beast::iequals(expect, "100-continue")) co_return true;
  static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
  boost::system::error_code ec;
  co_await asio::async_write(stream, asio::buffer(interim), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// How long a closing connection still reads and drops what its peer sends.
constexpr auto LINGER_TIME = std::chrono::seconds(2);

// Ends a connection whose peer may still be sending: stop writing, then read and drop
// what comes for a moment, so that the peer sees the answer before the connection goes.
asio::awaitable<void> linger_close(tcp_stream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // When the time is up the stream closes the socket, which ends the read.
  stream.expires_after(LINGER_TIME);
  static thread_local char sink[16 * 1024];
  for (std::size_t drained = 0; drained < 4 * REQUEST_BODY_LIMIT;) {
    std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

// Waits for the first byte of the next request on a kept-alive connection.
asio::awaitable<bool> await_next_request(tcp_stream& stream, beast::flat_buffer& buffer) {
  boost::system::error_code ec;
  std::size_t n = co_await stream.async_read_some(buffer.prepare(16 * 1024),
                                                  asio::redirect_error(asio::use_awaitable, ec));
  buffer.commit(n);
  co_return !ec && n > 0;
}

// The body's share of the buffer budget: its declared length, or the limit when chunked.
asio::awaitable<QuotaLease> take_body_share(Transport& transport, const http::request_parser<http::string_body>& parser) {
  Quota& bodies = transport.bodies;
  std::size_t amount = REQUEST_BODY_LIMIT;
  if (auto length = parser.content_length()) amount = static_cast<std::size_t>(*length);
  amount = std::min(std::max<std::size_t>(amount, 1), bodies.capacity());
  co_return co_await bodies.take(amount, transport.limits.body_wait);
}

// Reads the body piece by piece, so that a body that stops coming is noticed.
asio::awaitable<boost::system::error_code> read_body(tcp_stream& stream, beast::flat_buffer& buffer,
                                                     http::request_parser<http::string_body>& parser,
                                                     std::chrono::milliseconds stall) {
  boost::system::error_code ec;
  while (!parser.is_done()) {
    stream.expires_after(stall);
    co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  stream.expires_never();
  co_return ec;
}

// Why a body ended before its framing said: the client closed its sending side. It can
// still read, so it is told how far the body got.
std::string cut_short(const http::request_parser<http::string_body>& parser) {
  std::string received = std::to_string(parser.get().body().size());
  if (auto length = parser.content_length())
    return "connection closed after " + received + " of " + std::to_string(*length) + " bytes";
  return "connection closed after " + received + " bytes, before the last chunk";
}

// What became of a request's body that can still be answered.
struct BodyRead {
  BodyState state = BodyState::whole;
  QuotaLease lease;        // the body's share of the buffer budget
  std::string cut_reason;  // how far a body cut short got
};

// Reads the head within its time limit. False when the connection must end: a malformed or
// oversized head was answered, or the peer went. `too_large`: the declared body passes the limit.
asio::awaitable<bool> read_head(tcp_stream& stream, Transport& transport, beast::flat_buffer& buffer,
                                http::request_parser<http::string_body>& parser, bool& too_large) {
  stream.expires_after(transport.limits.head_timeout);
  parser.header_limit(HEADER_LIMIT);
  parser.body_limit(REQUEST_BODY_LIMIT);
  boost::system::error_code ec;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  stream.expires_never();
  too_large = ec == http::error::body_limit;
  if (ec && !too_large) {
    if (ec == http::error::header_limit)
      co_await answer_and_close(stream, transport, http::status::request_header_fields_too_large,
                                "Request Header Fields Too Large");
    else if (is_parse_error(ec))
      co_await answer_bad_request(stream, transport);
    co_return false;
  }
  if (framing_ok(parser)) co_return true;
  co_await answer_bad_request(stream, transport);
  co_return false;
}

// Takes the body's share of the budget, then reads the body. Nothing when the connection ends
// here, answered already or not at all.
asio::awaitable<std::optional<BodyRead>> read_request_body(tcp_stream& stream, Transport& transport,
                                                           beast::flat_buffer& buffer,
                                                           http::request_parser<http::string_body>& parser,
                                                           bool too_large) {
  BodyRead body;
  if (too_large) body.state = BodyState::too_large;
  if (too_large || parser.is_done()) co_return body;
  body.lease = co_await take_body_share(transport, parser);
  if (body.lease.size() == 0) {
    body.state = BodyState::busy;
    co_return body;
  }
  if (!co_await continue_if_expected(stream, parser.get())) co_return std::nullopt;
  auto ec = co_await read_body(stream, buffer, parser, transport.limits.body_timeout);
  if (!ec) co_return body;
  if (ec == http::error::body_limit) {
    body.state = BodyState::too_large;
    co_return body;
  }
  if (is_parse_error(ec)) co_await answer_bad_request(stream, transport);
  // A stall closed the socket, and a reset one cannot be written: those go unanswered.
  if (ec != http::error::partial_message) co_return std::nullopt;
  body.state = BodyState::cut_short;
  body.cut_reason = cut_short(parser);
  co_return body;
}

}  // namespace

asio::awaitable<void> serve_http1(Transport& transport, tcp::socket socket, std::string received,
                                  ConnectionGuard& guard) {
  // Each phase's time limit is the stream's expiry: when it passes, the stream closes the socket.
  tcp_stream stream(std::move(socket));
  guard.on_close([&stream] { stream.close(); });
  beast::flat_buffer buffer;
  if (!received.empty()) {  // an empty buffer's space may be null, which memcpy must not get
    auto space = buffer.prepare(received.size());
    std::memcpy(space.data(), received.data(), received.size());
    buffer.commit(received.size());
  }
  for (bool first = true;; first = false) {
    guard.set_idle(true);
    if (!first && buffer.size() == 0) {
      stream.expires_after(transport.limits.idle_timeout);
      if (!co_await await_next_request(stream, buffer)) break;
    }
    http::request_parser<http::string_body> parser;
    bool too_large = false;
    bool head_read = co_await read_head(stream, transport, buffer, parser, too_large);
    guard.set_idle(false);
    if (!head_read) break;
    auto body = co_await read_request_body(stream, transport, buffer, parser, too_large);
    if (!body) break;
    HttpRequest request = to_request(parser.get());
    request.body_state = body->state;
    request.body_cut_reason = std::move(body->cut_reason);
    const bool whole = body->state == BodyState::whole;
    if (whole) {
      request.body = std::move(parser.get().body());
      request.body_lease = std::make_shared<QuotaLease>(std::move(body->lease));
    }
    // After a refused body the rest of it is still on the wire, and after a body cut short
    // the client has stopped sending: the connection cannot go on.
    bool keep_alive = parser.get().keep_alive() && whole;
    if (!co_await answer(stream, transport, std::move(request), keep_alive)) break;
  }
  guard.on_close(nullptr);
  co_await linger_close(stream);
}
