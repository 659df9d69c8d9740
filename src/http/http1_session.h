// One HTTP/1.1 connection: persistent, one request at a time.
#pragma once

#include <string>

#include "base/asio.h"
#include "http/connection_registry.h"
#include "http/transport.h"

// Serves requests on `socket` until the peer closes or a request breaks the protocol.
// `received` holds bytes already read from the socket (while telling the protocols apart).
// `guard` is the connection's place among the open connections.
asio::awaitable<void> serve_http1(Transport& transport, asio::ip::tcp::socket socket, std::string received,
                                  ConnectionGuard& guard);
