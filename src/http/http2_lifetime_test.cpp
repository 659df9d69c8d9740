// An HTTP/2 request still being answered after its client has gone keeps the transport, and
// so whatever its handler holds.
#include "http/http2_session.h"

#include "async/blocking_pool.h"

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

// Answers once the blocking step lets go; `held` stands for what a real handler keeps alive.
asio::awaitable<HttpResponse> answer_when_released(std::shared_ptr<BlockingPool> pool, std::shared_ptr<int> held,
                                                   std::atomic<bool>& asked, std::atomic<bool>& release) {
  auto wait = [&] {
    asked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  };
  co_await pool->run(std::move(wait));
  co_return HttpResponse{};
}

TEST(Http2Lifetime, AnswerPendingAfterTheClientLeftKeepsTheTransport) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  std::atomic<bool> asked = false, release = false, served = false;
  auto pool = std::make_shared<BlockingPool>(2);
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  auto transport = std::make_shared<Transport>(
      TransportLimits{}, [pool, held = std::move(held), &asked, &release](HttpRequest&) {
        return answer_when_released(pool, held, asked, release);
      });

  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  ConnectionGuard unlisted;  // outside any registry
  asio::co_spawn(io, serve_http2(std::move(transport), std::move(server), "", unlisted),
                 [&](std::exception_ptr) { served = true; });
  asio::write(client, asio::buffer(printers_request()));
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  client.close();
  ASSERT_TRUE(eventually([&] { return served.load(); }));

  // The connection is over and nobody else holds the transport, yet the answer is still due.
  EXPECT_FALSE(watch.expired());
  release = true;
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  guard.reset();
  runner.join();
}

}  // namespace
