// The logo download: bodies whatever the status, the cap, the time-outs, redirect schemes.
#include "platform/http_get.h"

#include <gtest/gtest.h>

#include "platform/test_http_server.h"

namespace {

using namespace std::chrono_literals;

TEST(HttpGet, TakesTheBodyWhateverTheStatus) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::ok("not found", "404 Not Found"); });
  auto body = http_get(server.url("/logo.png"));
  ASSERT_TRUE(body.has_value()) << body.error().description;
  EXPECT_EQ(*body, "not found");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /logo.png HTTP/1.1\r\n"));
}

TEST(HttpGet, RefusesABodyOverTheCap) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::ok(std::string(2000, 'x')); });
  EXPECT_FALSE(http_get(server.url("/"), HttpGetLimits{30s, 30s, 1999}).has_value());
  EXPECT_TRUE(http_get(server.url("/"), HttpGetLimits{30s, 30s, 2000}).has_value());
}

// A limit of 1 s must end the wait well before the server's 3.5 s, allowing the second of
// slack the limits promise.
TEST(HttpGet, GivesUpWhenTheResponseIsLate) {
  TestHttpServer server([](const std::string&) {
    std::this_thread::sleep_for(3500ms);
    return TestHttpServer::ok("late");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(http_get(server.url("/"), HttpGetLimits{1s, 30s, 1 << 20}).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(HttpGet, GivesUpWhenTheBodyIsLate) {
  // The head arrives at once; the rest of the promised body never does.
  TestHttpServer server(
      [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"); },
      3500ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(http_get(server.url("/"), HttpGetLimits{30s, 1s, 1 << 20}).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(HttpGet, RefusesABodyThatEndsEarly) {
  TestHttpServer server(
      [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"); });
  EXPECT_FALSE(http_get(server.url("/")).has_value());
}

TEST(HttpGet, FollowsRedirectsToHttpOnly) {
  TestHttpServer target([](const std::string&) { return TestHttpServer::ok("image"); });
  const std::string to_http = target.url("/final");
  TestHttpServer redirector([&](const std::string& head) {
    const std::string location = head.starts_with("GET /file") ? "file:///etc/passwd" : to_http;
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  });
  auto followed = http_get(redirector.url("/http"));
  ASSERT_TRUE(followed.has_value()) << followed.error().description;
  EXPECT_EQ(*followed, "image");
  EXPECT_FALSE(http_get(redirector.url("/file")).has_value());
}

TEST(HttpGet, RefusesOtherSchemes) { EXPECT_FALSE(http_get("file:///etc/hostname").has_value()); }

}  // namespace
