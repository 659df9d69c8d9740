// HTTP/2 with nghttp2 driven over the Asio socket. All of a connection's work runs on the one
// thread of its io_context, so the nghttp2 session (not thread-safe) needs no lock.
#include "server/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <array>
#include <map>
#include <memory>

#include "server/service.h"

using asio::ip::tcp;

namespace {

constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 128;
constexpr std::int32_t STREAM_WINDOW = 1024 * 1024;
// Rapid-reset and CONTINUATION-flood defences, stated rather than left to the library's defaults.
constexpr std::uint64_t RESET_BURST = 1000;
constexpr std::uint64_t RESETS_PER_SECOND = 33;
constexpr std::size_t MAX_CONTINUATIONS = 8;

struct Stream {
  HttpRequest request;
  std::size_t body_bytes = 0;
  std::string response_body;  // what the data provider reads from
  std::size_t sent = 0;
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(std::shared_ptr<ServerContext> context, tcp::socket socket)
      : context_(std::move(context)), socket_(std::move(socket)) {}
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

  // Shared: a dispatched request keeps the connection, and so the context, past the client.
  std::shared_ptr<ServerContext> context_;
  tcp::socket socket_;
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
    HttpRequest& request = found->second.request;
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
    auto found = self(user).streams_.find(stream_id);
    if (found == self(user).streams_.end()) return 0;
    Stream& stream = found->second;
    stream.body_bytes += len;
    if (stream.body_bytes > REQUEST_BODY_LIMIT) {
      stream.request.body_too_large = true;
      std::string().swap(stream.request.body);
    } else {
      stream.request.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }

  static int frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    bool ends = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    bool request_frame = frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS;
    if (ends && request_frame) self(user).dispatch(frame->hd.stream_id);
    return 0;
  }

  static int stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    self(user).streams_.erase(stream_id);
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
  int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  std::array<nghttp2_settings_entry, 2> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(STREAM_WINDOW)},
  }};
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) return false;
  // Let the whole connection take a full body without waiting for window updates.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 16 * STREAM_WINDOW);
  return true;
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
  if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }
}

void Http2Connection::dispatch(std::int32_t stream_id) {
  auto found = streams_.find(stream_id);
  if (found == streams_.end()) return;
  auto request = std::make_shared<HttpRequest>(std::move(found->second.request));
  auto self = shared_from_this();
  asio::co_spawn(
      socket_.get_executor(),
      [self, request, stream_id]() -> asio::awaitable<void> {
        bool head = request->method == "HEAD";
        HttpResponse response = co_await respond(*self->context_, *request);
        self->submit(stream_id, std::move(response), head);
        co_await self->flush();
      },
      asio::detached);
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
  }
  co_await flush();  // e.g. the GOAWAY for a protocol error
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<ServerContext> context, tcp::socket socket,
                                  std::string received) {
  auto connection = std::make_shared<Http2Connection>(std::move(context), std::move(socket));
  if (!connection->start()) co_return;
  co_await connection->read_loop(std::move(received));
}
