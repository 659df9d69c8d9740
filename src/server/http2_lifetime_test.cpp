// An HTTP/2 request still being answered after its client has gone keeps the service's context.
#include "server/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/eventually.h"

namespace {

using asio::ip::tcp;

// The bytes of a client that opens a connection and asks GET /printers on stream 1.
std::string printers_request() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session* session = nullptr;
  nghttp2_session_client_new(&session, callbacks, nullptr);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  auto nv = [](const char* name, const char* value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value)), std::strlen(name),
                      std::strlen(value), NGHTTP2_NV_FLAG_NONE};
  };
  const nghttp2_nv headers[] = {nv(":method", "GET"), nv(":scheme", "http"),
                                nv(":authority", "127.0.0.1:13528"), nv(":path", "/printers")};
  nghttp2_submit_request(session, nullptr, headers, std::size(headers), nullptr, nullptr);
  std::string out;
  const std::uint8_t* data = nullptr;
  for (ssize_t n; (n = nghttp2_session_mem_send(session, &data)) > 0;)
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  nghttp2_session_del(session);
  return out;
}

TEST(Http2Lifetime, AnswerPendingAfterTheClientLeftKeepsTheContext) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  std::atomic<bool> asked = false, release = false, served = false;
  auto pool = std::make_shared<BlockingPool>(2);
  auto context = std::make_shared<ServerContext>(ServerContext{
      std::make_shared<SharedConfig>(AppConfig{"P", 13528, 32, false}), pool,
      [&] {
        asked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::vector<std::string>{"P"};
      },
      [](const PrintJob&) { return PrintOutcome{true, "ok"}; }});
  const std::weak_ptr<ServerContext> watch = context;

  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  ConnectionGuard unlisted;  // outside any registry
  asio::co_spawn(io, serve_http2(std::move(context), std::move(server), "", unlisted), [&](std::exception_ptr) { served = true; });
  asio::write(client, asio::buffer(printers_request()));
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  client.close();
  ASSERT_TRUE(eventually([&] { return served.load(); }));

  // The connection is over and nobody else holds the context, yet the answer is still due.
  EXPECT_FALSE(watch.expired());
  release = true;
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  guard.reset();
  runner.join();
}

}  // namespace
