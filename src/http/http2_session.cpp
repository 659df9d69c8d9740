// HTTP/2 with nghttp2 driven over the Asio socket. All of a connection's work runs on the one
// thread of its io_context, so the nghttp2 session (not thread-safe) needs no lock.
#include "http/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <map>
#include <memory>

#include "base/decimal.h"
#include "base/exception_text.h"
#include "base/log.h"

using asio::ip::tcp;

namespace {

// A coroutine spawned for the connection has nobody to await it: what it throws is logged
// here, never lost.
void log_if_thrown(std::exception_ptr fault) {
  if (fault) log_error(log_target::server, std::string(CONNECTION_FAULT) + describe_exception(fault));
}

constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 128;
constexpr std::int32_t STREAM_WINDOW = 1024 * 1024;
// Rapid-reset and CONTINUATION-flood defences, stated rather than left to the library's defaults.
constexpr std::uint64_t RESET_BURST = 1000;
constexpr std::uint64_t RESETS_PER_SECOND = 33;
constexpr std::size_t MAX_CONTINUATIONS = 8;
// Decoded header list per stream, the same as HTTP/1.1's head; HPACK can make a few bytes
// on the wire into much more, so the decoded size is what counts.
constexpr std::uint32_t MAX_HEADER_LIST = 64 * 1024;
// How often a stream waiting for its share of the body budget tries again.
constexpr auto SHARE_RETRY = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

struct Stream {
  HttpRequest request;
  std::size_t header_bytes = 0;  // as SETTINGS_MAX_HEADER_LIST_SIZE counts them
  std::size_t body_bytes = 0;
  // Received body bytes: those with a share of the budget, and those still waiting for one
  // (not yet released to the client's flow-control window).
  QuotaLease share;
  std::size_t unconsumed = 0;
  std::optional<Clock::time_point> waiting_since;
  bool discarding = false;  // too large or refused: later data is dropped
  bool dispatched = false;
  std::string response_body;  // what the data provider reads from
  std::size_t sent = 0;
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(std::shared_ptr<Transport> transport, tcp::socket socket, ConnectionGuard guard)
      : transport_(std::move(transport)),
        limits_(transport_->limits),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        share_timer_(socket_.get_executor()),
        guard_(std::move(guard)) {}
  ~Http2Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  bool start();
  asio::awaitable<void> read_loop(std::string received);

 private:
  friend struct Callbacks;
  bool feed(const char* data, std::size_t size);
  asio::awaitable<void> flush();
  void dispatch(std::int32_t stream_id);
  void submit(std::int32_t stream_id, HttpResponse response, bool head);
  void take_data(std::int32_t stream_id, const std::uint8_t* data, std::size_t len);
  bool account(std::int32_t stream_id, Stream& stream);
  void discard(std::int32_t stream_id, Stream& stream);
  void release_buffered(Stream& stream);
  void retry_shares();
  void update_deadline();
  void arm_deadline(std::chrono::milliseconds within);
  void clear_deadline();
  void go_away();

  // Shared: a dispatched request keeps the connection, and so the transport, past the client.
  std::shared_ptr<Transport> transport_;
  const TransportLimits& limits_;
  tcp::socket socket_;
  // The connection's time limit. Not the socket stream's expiry, as HTTP/1.1 has it: that
  // closes the socket at once, where HTTP/2 first says GOAWAY.
  asio::steady_timer deadline_;
  std::uint64_t deadline_round_ = 0;  // which arming a finished wait belongs to
  asio::steady_timer share_timer_;
  bool share_timer_armed_ = false;
  ConnectionGuard guard_;
  std::size_t buffered_ = 0;  // body bytes with a share, not yet handed to a handler
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;
  bool writing_ = false;
  bool closed_ = false;
};

struct Callbacks {
  static Http2Connection& self(void* user) { return *static_cast<Http2Connection*>(user); }

  static int begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
      self(user).streams_[frame->hd.stream_id];
    return 0;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                    const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    auto found = self(user).streams_.find(frame->hd.stream_id);
    if (found == self(user).streams_.end()) return 0;
    Stream& stream = found->second;
    stream.header_bytes += namelen + valuelen + 32;
    // Resets this stream alone (RST_STREAM); nothing of it is kept.
    if (stream.header_bytes > MAX_HEADER_LIST) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    HttpRequest& request = stream.request;
    std::string_view key(reinterpret_cast<const char*>(name), namelen);
    std::string text(reinterpret_cast<const char*>(value), valuelen);
    if (key == ":method") request.method = std::move(text);
    else if (key == ":path") request.path = path_of_target(text);
    else if (key == ":authority") request.authority = std::move(text);
    else if (!key.starts_with(':')) {
      if (key == "host" && request.authority.empty()) request.authority = text;
      request.headers.emplace_back(std::string(key), std::move(text));
    }
    return 0;
  }

  static int data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                        std::size_t len, void* user) {
    self(user).take_data(stream_id, data, len);
    return 0;
  }

  static int frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    bool ends = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    bool request_frame = frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS;
    if (ends && request_frame) self(user).dispatch(frame->hd.stream_id);
    return 0;
  }

  static int stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t, void* user) {
    auto found = self(user).streams_.find(stream_id);
    if (found == self(user).streams_.end()) return 0;
    // Bytes never released would shrink the connection's window for good.
    if (found->second.unconsumed > 0) nghttp2_session_consume_connection(session, found->second.unconsumed);
    self(user).release_buffered(found->second);
    self(user).streams_.erase(found);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user) {
    auto found = self(user).streams_.find(stream_id);
    if (found == self(user).streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = found->second;
    std::size_t n = std::min(length, stream.response_body.size() - stream.sent);
    std::memcpy(buf, stream.response_body.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == stream.response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

bool Http2Connection::start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::stream_close);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_stream_reset_rate_limit(option, RESET_BURST, RESETS_PER_SECOND);
  nghttp2_option_set_max_continuations(option, MAX_CONTINUATIONS);
  // Window updates only for bytes that got a share of the body budget.
  nghttp2_option_set_no_auto_window_update(option, 1);
  int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  std::array<nghttp2_settings_entry, 3> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(STREAM_WINDOW)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, MAX_HEADER_LIST},
  }};
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) return false;
  // Let the whole connection take a full body without waiting for window updates.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 16 * STREAM_WINDOW);
  guard_.on_close([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->go_away();
  });
  update_deadline();
  return true;
}

// Ends the connection politely: GOAWAY, then the socket closes once it is written.
void Http2Connection::go_away() {
  if (closed_) return;
  nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
  asio::co_spawn(socket_.get_executor(), [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->flush();
    self->closed_ = true;
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  }, log_if_thrown);
}

// No open stream: the idle limit. A body still coming: the stall limit. Only handlers
// running: no limit of ours.
void Http2Connection::update_deadline() {
  bool receiving = false;
  for (const auto& [id, stream] : streams_)
    if (!stream.dispatched) receiving = true;
  guard_.set_idle(streams_.empty());
  if (streams_.empty())
    arm_deadline(limits_.idle_timeout);
  else if (receiving)
    arm_deadline(limits_.body_timeout);
  else
    clear_deadline();
}

void Http2Connection::arm_deadline(std::chrono::milliseconds within) {
  deadline_.expires_after(within);
  // A wait that finished just before the deadline moved is past recall by cancel(): an older
  // round than the current one tells it to do nothing, as a connection already gone does.
  deadline_.async_wait([weak = weak_from_this(), round = ++deadline_round_](boost::system::error_code ec) {
    if (auto self = weak.lock(); self && !ec && self->deadline_round_ == round) self->go_away();
  });
}

void Http2Connection::clear_deadline() {
  ++deadline_round_;
  deadline_.cancel();
}

void Http2Connection::take_data(std::int32_t stream_id, const std::uint8_t* data, std::size_t len) {
  auto found = streams_.find(stream_id);
  if (found == streams_.end()) {
    nghttp2_session_consume_connection(session_, len);
    return;
  }
  Stream& stream = found->second;
  stream.body_bytes += len;
  if (!stream.discarding && stream.body_bytes > REQUEST_BODY_LIMIT) {
    stream.request.body_state = BodyState::too_large;
    discard(stream_id, stream);
  }
  if (stream.discarding) {
    nghttp2_session_consume(session_, stream_id, len);
    return;
  }
  if (stream.request.body.empty())
    if (auto length = stream.request.header("content-length"))
      stream.request.body.reserve(std::min(parse_decimal<std::size_t>(*length).value_or(0), REQUEST_BODY_LIMIT));
  stream.request.body.append(reinterpret_cast<const char*>(data), len);
  stream.unconsumed += len;
  if (!account(stream_id, stream) && !share_timer_armed_) retry_shares();
}

// Gives the waiting bytes a share of the connection's and the process's budgets, and only
// then lets the client send more.
bool Http2Connection::account(std::int32_t stream_id, Stream& stream) {
  std::size_t n = stream.unconsumed;
  if (n == 0) return true;
  if (!stream.share.size()) stream.share = transport_->bodies.empty_lease();
  if (buffered_ + n > limits_.http2_connection_buffer || !stream.share.try_grow(n)) {
    if (!stream.waiting_since) stream.waiting_since = Clock::now();
    return false;
  }
  buffered_ += n;
  stream.unconsumed = 0;
  stream.waiting_since.reset();
  nghttp2_session_consume(session_, stream_id, n);
  return true;
}

// Drops what the stream holds; its later data is released unread.
void Http2Connection::discard(std::int32_t stream_id, Stream& stream) {
  stream.discarding = true;
  release_buffered(stream);
  std::string().swap(stream.request.body);
  if (stream.unconsumed > 0) nghttp2_session_consume(session_, stream_id, stream.unconsumed);
  stream.unconsumed = 0;
  stream.waiting_since.reset();
}

void Http2Connection::release_buffered(Stream& stream) {
  buffered_ -= std::min(buffered_, stream.share.size());
  stream.share.reset();
}

// Streams whose bytes wait for a share try again; one that waited too long is answered 503.
void Http2Connection::retry_shares() {
  share_timer_armed_ = false;
  bool waiting = false;
  for (auto& [id, stream] : streams_) {
    if (stream.discarding || stream.unconsumed == 0 || account(id, stream)) continue;
    if (Clock::now() - *stream.waiting_since < limits_.body_wait) {
      waiting = true;
      continue;
    }
    stream.request.body_state = BodyState::busy;
    discard(id, stream);
    dispatch(id);
  }
  asio::co_spawn(socket_.get_executor(), [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->flush();
  }, log_if_thrown);
  if (!waiting || closed_) return;
  share_timer_armed_ = true;
  share_timer_.expires_after(SHARE_RETRY);
  share_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->retry_shares();
  });
}

bool Http2Connection::feed(const char* data, std::size_t size) {
  auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size);
  return rv >= 0;
}

asio::awaitable<void> Http2Connection::flush() {
  // One writer at a time; a flush that finds one running leaves the new frames to it.
  if (writing_ || closed_) co_return;
  writing_ = true;
  auto keep = shared_from_this();
  std::string out;
  for (;;) {
    out.clear();
    const std::uint8_t* data = nullptr;
    while (out.size() < 64 * 1024) {
      auto n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (out.empty()) break;
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      closed_ = true;
      break;
    }
  }
  writing_ = false;
  if (!closed_) update_deadline();
  if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }
}

void Http2Connection::dispatch(std::int32_t stream_id) {
  auto found = streams_.find(stream_id);
  if (found == streams_.end() || found->second.dispatched) return;
  Stream& stream = found->second;
  stream.dispatched = true;
  // The share goes with the body to the handler; the connection no longer buffers it.
  buffered_ -= std::min(buffered_, stream.share.size());
  stream.request.body_lease = std::make_shared<QuotaLease>(std::move(stream.share));
  auto request = std::make_shared<HttpRequest>(std::move(stream.request));
  auto self = shared_from_this();
  asio::co_spawn(
      socket_.get_executor(),
      [self, request, stream_id]() -> asio::awaitable<void> {
        bool head = request->method == "HEAD";
        HttpResponse response = co_await self->transport_->handler(*request);
        self->submit(stream_id, std::move(response), head);
        co_await self->flush();
      },
      log_if_thrown);
}

void Http2Connection::submit(std::int32_t stream_id, HttpResponse response, bool head) {
  auto found = streams_.find(stream_id);
  if (found == streams_.end() || closed_) return;  // the client reset the stream meanwhile
  std::string status = std::to_string(response.status);
  std::string length = std::to_string(response.body.size());
  std::vector<nghttp2_nv> headers;
  auto add = [&headers](const std::string& name, const std::string& value) {
    headers.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                       reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                       NGHTTP2_NV_FLAG_NONE});
  };
  static const std::string status_name = ":status", length_name = "content-length";
  add(status_name, status);
  for (const auto& [name, value] : response.headers) add(name, value);
  add(length_name, length);
  bool has_body = !head && !response.body.empty();
  found->second.response_body = has_body ? std::move(response.body) : std::string();
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::read_body;
  nghttp2_submit_response(session_, stream_id, headers.data(), headers.size(), has_body ? &provider : nullptr);
}

asio::awaitable<void> Http2Connection::read_loop(std::string received) {
  bool ok = feed(received.data(), received.size());
  std::array<char, 16 * 1024> buffer;
  while (ok && !closed_) {
    co_await flush();
    if (closed_) break;
    boost::system::error_code ec;
    std::size_t n =
        co_await socket_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ok = feed(buffer.data(), n);
    if (ok) update_deadline();
  }
  co_await flush();  // e.g. the GOAWAY for a protocol error
  closed_ = true;
  clear_deadline();
  share_timer_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Transport> transport, tcp::socket socket,
                                  std::string received, ConnectionGuard& guard) {
  auto connection = std::make_shared<Http2Connection>(std::move(transport), std::move(socket), guard);
  if (!connection->start()) co_return;
  co_await connection->read_loop(std::move(received));
}
