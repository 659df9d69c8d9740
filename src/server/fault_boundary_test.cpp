// Every route whose back-end throws, over HTTP/1.1 and HTTP/2 on real sockets: a JSON 500 and
// an ERROR record, never a closed connection, a stream left unanswered or a silent failure.
#include "server/service.h"

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "http/http1_session.h"
#include "http/http2_session.h"
#include "support/fake_back_ends.h"
#include "support/log_capture.h"

// GCC 12 pairs the frame allocation of Asio's coroutines with the wrong operator delete when it
// inlines them, and warns of a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Reply {
  bool arrived = false;
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

struct Route {
  std::string method, path, body;
  std::string thrown;  // what its back-end throws
};

// How long a client waits for an answer before it counts as never coming.
constexpr auto PATIENCE = 5s;

// The whole service with back-ends that throw, each connection served on one end of a socket
// pair while the test is the client on the other.
class ThrowingService {
 public:
  ThrowingService() {
    auto back_ends = std::make_shared<FakeBackEnds>();
    back_ends->on_list = []() -> std::vector<std::string> { throw std::runtime_error("printer listing broke"); };
    back_ends->on_print = [](const PrintJob&) -> PrintOutcome { throw std::runtime_error("print back-end broke"); };
    back_ends->on_preview = [](const PrintJob&, ImageBudget&) -> Expected<PreviewPicture, RenderFailure> {
      throw std::runtime_error("preview back-end broke");
    };
    auto context = std::make_shared<ServerContext>(
        ServerContext{std::make_shared<SharedConfig>(AppConfig{"P", 13528, 32, false}),
                      std::make_shared<BlockingPool>(4), std::make_shared<Safeguards>(), back_ends, back_ends});
    transport_ = service_transport(TransportLimits{}, context);
    runner_ = std::thread([this] { io_.run(); });
  }
  ~ThrowingService() {
    guard_.reset();
    io_.stop();
    runner_.join();
  }

  // A client socket whose other end is served with HTTP/2 or HTTP/1.1.
  tcp::socket connect(bool http2) {
    tcp::socket client(io_);
    client.connect(acceptor_.local_endpoint());
    tcp::socket server = acceptor_.accept();
    auto& guard = *guards_.emplace_back(std::make_unique<ConnectionGuard>());  // outside any registry
    if (http2)
      asio::co_spawn(io_, serve_http2(transport_, std::move(server), "", guard), asio::detached);
    else
      asio::co_spawn(io_, serve_http1(*transport_, std::move(server), "", guard), asio::detached);
    return client;
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::shared_ptr<Transport> transport_;
  std::vector<std::unique_ptr<ConnectionGuard>> guards_;
  std::thread runner_;
};

Reply over_http1(tcp::socket client, const Route& route) {
  http::request<http::string_body> request{http::string_to_verb(route.method), route.path, 11};
  request.set(http::field::host, "127.0.0.1:13528");
  request.body() = route.body;
  request.prepare_payload();
  http::write(client, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  auto read = http::async_read(client, buffer, response, asio::use_future);
  Reply reply;
  if (read.wait_for(PATIENCE) != std::future_status::ready) return reply;
  try {
    read.get();
  } catch (const boost::system::system_error&) {
    return reply;  // the connection closed without an answer
  }
  reply.arrived = true;
  reply.status = response.result_int();
  reply.content_type = std::string(response[http::field::content_type]);
  reply.body = response.body();
  return reply;
}

// An HTTP/2 client of one request on an nghttp2 session of its own, driven by hand.
class Http2Client {
 public:
  Http2Client() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Http2Client() { nghttp2_session_del(session_); }

  Reply ask(tcp::socket& client, const Route& route) {
    body_ = route.body;
    const std::string authority = "127.0.0.1:13528";
    const nghttp2_nv headers[] = {nv(":method", route.method), nv(":scheme", "http"), nv(":authority", authority),
                                  nv(":path", route.path)};
    nghttp2_data_provider data{};
    data.read_callback = read_body;
    nghttp2_submit_request(session_, nullptr, headers, std::size(headers), body_.empty() ? nullptr : &data, this);
    while (!closed_) {
      send_pending(client);
      char chunk[16384];
      auto read = client.async_read_some(asio::buffer(chunk), asio::use_future);
      if (read.wait_for(PATIENCE) != std::future_status::ready) return {};
      std::size_t n = 0;
      try {
        n = read.get();
      } catch (const boost::system::system_error&) {
        return {};
      }
      nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(chunk), n);
    }
    reply_.arrived = true;
    return reply_;
  }

 private:
  // Views, not strings: a literal made into a temporary string would be gone before the
  // request is submitted.
  static nghttp2_nv nv(std::string_view name, std::string_view value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
  }
  void send_pending(tcp::socket& client) {
    const std::uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
      asio::write(client, asio::buffer(data, static_cast<std::size_t>(n)));
  }
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* self) {
    auto& client = *static_cast<Http2Client*>(self);
    const std::size_t n = std::min(length, client.body_.size() - client.body_sent_);
    std::memcpy(out, client.body_.data() + client.body_sent_, n);
    client.body_sent_ += n;
    if (client.body_sent_ == client.body_.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* self) {
    auto& reply = static_cast<Http2Client*>(self)->reply_;
    const std::string_view field(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    if (field == ":status") reply.status = static_cast<unsigned>(std::stoul(text));
    if (field == "content-type") reply.content_type = text;
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t* data, std::size_t length,
                     void* self) {
    static_cast<Http2Client*>(self)->reply_.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t, std::uint32_t, void* self) {
    static_cast<Http2Client*>(self)->closed_ = true;
    return 0;
  }

  nghttp2_session* session_ = nullptr;
  std::string body_;
  std::size_t body_sent_ = 0;
  bool closed_ = false;
  Reply reply_;
};

TEST(FaultBoundary, EveryRouteOverBothProtocolsAnswersA500AndLogsAnError) {
  const Route routes[] = {
      {"GET", "/printers", "", "printer listing broke"},
      {"POST", "/print", "<p>x</p>", "print back-end broke"},
      {"POST", "/preview", "<p>x</p>", "preview back-end broke"},
  };
  ThrowingService service;
  for (const bool http2 : {false, true}) {
    for (const Route& route : routes) {
      SCOPED_TRACE(route.method + " " + route.path + (http2 ? " over HTTP/2" : " over HTTP/1.1"));
      ScopedLogCapture log;
      tcp::socket client = service.connect(http2);
      const Reply reply = http2 ? Http2Client().ask(client, route) : over_http1(std::move(client), route);
      if (!reply.arrived) {
        ADD_FAILURE() << "no answer";
        continue;
      }
      EXPECT_EQ(reply.status, 500u);
      EXPECT_EQ(reply.content_type, "application/json");
      const auto body = nlohmann::json::parse(reply.body, nullptr, false);
      EXPECT_TRUE(body.is_object()) << reply.body;
      const std::string error = body.is_object() ? body.value("error", "") : "";
      EXPECT_EQ(body.is_object() && body.value("success", true), false);
      EXPECT_TRUE(error.starts_with("内部错误: ")) << error;
      EXPECT_NE(error.find(route.thrown), std::string::npos) << error;
      int errors = 0;
      for (const auto& record : log.records())
        if (record.level == LogLevel::Error && record.message.find(route.thrown) != std::string::npos) ++errors;
      EXPECT_EQ(errors, 1);
    }
  }
}

}  // namespace
