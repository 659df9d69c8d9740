// What every connection of the HTTP layer shares: its limits, the body budget, the registry of
// open connections and the handler that answers each request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "async/quota.h"
#include "base/asio.h"
#include "http/connection_registry.h"
#include "http/http_message.h"

struct TransportLimits {
  using ms = std::chrono::milliseconds;
  // A request head (or HTTP/2's preface) from the connection or the last answer.
  ms head_timeout = std::chrono::seconds(10);
  ms body_timeout = std::chrono::seconds(30);  // a body (or an answer being written) that makes no progress
  ms idle_timeout = std::chrono::seconds(75);  // a keep-alive connection without a request, HTTP/2 without streams
  std::size_t max_connections = 768;                // set from the descriptor limit at start
  std::size_t body_budget = 64u << 20;              // request bodies buffered at once, all connections
  ms body_wait = std::chrono::seconds(5);           // how long a body may wait for its share
  std::size_t http2_connection_buffer = 16u << 20;  // one HTTP/2 connection's share of that
};

// The whole answer to one request, whichever protocol carried it. It must not throw: a
// session has nobody to pass an exception to.
using RequestHandler = std::function<asio::awaitable<HttpResponse>(HttpRequest&)>;

// The record's opening for a fault that ends a connection's work.
inline constexpr std::string_view CONNECTION_FAULT = "连接异常: ";

struct Transport {
  Transport(const TransportLimits& l, RequestHandler h, HeaderList own_headers = {})
      : limits(l),
        bodies(l.body_budget),
        connections(l.max_connections),
        handler(std::move(h)),
        own_answer_headers(std::move(own_headers)) {}
  TransportLimits limits;
  Quota bodies;
  ConnectionRegistry connections;
  RequestHandler handler;
  // Headers for the answers the transport gives on its own (a malformed request, say).
  HeaderList own_answer_headers;
};
