// The layers around the routes: Host check, body limit, cross-origin headers, routing.
#pragma once

#include <string_view>

#include "base/asio.h"
#include "server/http_message.h"
#include "server/server_context.h"

// The whole answer to one request, whichever protocol carried it.
asio::awaitable<HttpResponse> respond(ServerContext& context, HttpRequest& request);

// True when `authority` names this machine's loopback: 127.0.0.1, localhost or [::1],
// with any port or none.
bool is_loopback_authority(std::string_view authority);
