// The layers around the routes: Host check, body limit, cross-origin headers, routing.
#pragma once

#include <string_view>

#include "base/asio.h"
#include "http/http_message.h"
#include "http/transport.h"
#include "server/server_context.h"

// The whole answer to one request, whichever protocol carried it. Never throws: a fault
// anywhere below is logged and answered with a JSON 500.
asio::awaitable<HttpResponse> respond(ServerContext& context, HttpRequest& request);

// The transport that answers with `respond` (keeping `context` alive) and gives its own
// answers the cross-origin headers too.
std::shared_ptr<Transport> service_transport(const TransportLimits& limits, std::shared_ptr<ServerContext> context);

// True when `authority` names this machine's loopback: 127.0.0.1, localhost or [::1],
// with any port or none.
bool is_loopback_authority(std::string_view authority);
