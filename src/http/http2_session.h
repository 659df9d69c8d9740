// One HTTP/2 connection over plain TCP, opened with the client's preface (prior knowledge).
#pragma once

#include <memory>
#include <string>

#include "base/asio.h"
#include "http/connection_registry.h"
#include "http/transport.h"

// The HTTP/2 client connection preface.
inline constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves streams on `socket` until either side ends the connection. `received` holds the
// bytes already read, starting with the preface. A request still being answered when the
// client goes keeps `transport` (and so its handler) alive until it ends. `guard` is the connection's place among
// the open connections.
asio::awaitable<void> serve_http2(std::shared_ptr<Transport> transport, asio::ip::tcp::socket socket,
                                  std::string received, ConnectionGuard& guard);
