// Request layers. A page whose own host name resolves to 127.0.0.1 would be same-origin
// with the agent and need no cross-origin permission, so the Host must name loopback itself.
#include "server/service.h"

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/exception_text.h"
#include "base/log.h"
#include "server/job_routes.h"
#include "server/replies.h"
#include "server/routes.h"
#include "server/web_assets.h"

namespace {

bool is_port(std::string_view text) { return text.size() <= 5 && parse_decimal<std::uint32_t>(text).has_value(); }

HttpResponse preflight(const HttpRequest& request) {
  HttpResponse response;
  response.headers.emplace_back("access-control-allow-methods", "*");
  response.headers.emplace_back("access-control-allow-headers", "*");
  // Chromium's Private Network Access asks before a public page may reach loopback.
  auto private_network = request.header("access-control-request-private-network");
  if (private_network && ascii_iequals(*private_network, "true"))
    response.headers.emplace_back("access-control-allow-private-network", "true");
  return response;
}

asio::awaitable<HttpResponse> route(ServerContext& context, HttpRequest& request) {
  if (request.path == "/") {
    if (is_get_or_head(request.method)) co_return co_await handle_status(context);
    co_return empty_reply(405, "GET,HEAD");
  }
  if (request.path == "/printers") {
    if (is_get_or_head(request.method)) co_return co_await handle_printers(context);
    co_return empty_reply(405, "GET,HEAD");
  }
  if (request.path == "/print") {
    if (request.method == "POST") co_return co_await handle_print(context, request);
    co_return empty_reply(405, "POST");
  }
  if (request.path == "/drawer") {
    if (request.method == "POST") co_return co_await handle_drawer(context, request);
    co_return empty_reply(405, "POST");
  }
  if (request.path == "/preview") {
    if (request.method == "POST") co_return co_await handle_preview(context, request);
    co_return empty_reply(405, "POST");
  }
  if (is_job_route(request.path)) co_return co_await handle_job_route(context, request);
  if (auto asset = find_web_asset(request.path)) {
    if (is_get_or_head(request.method)) co_return web_asset_reply(*asset);
    co_return empty_reply(405, "GET,HEAD");
  }
  co_return empty_reply(404);
}

// HTTP/2 may carry both :authority and Host, and an HTTP/1.1 target in absolute form names a
// host besides the Host field; they must not name different hosts (names ignore case).
bool host_fields_agree(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (name == "host" && !ascii_iequals(value, request.authority)) return false;
  return true;
}

asio::awaitable<HttpResponse> guarded(ServerContext& context, HttpRequest& request) {
  if (!host_fields_agree(request)) co_return text_reply(400, "Bad Request: conflicting Host fields");
  if (request.authority.empty()) co_return text_reply(400, "Bad Request: missing Host header");
  if (!is_loopback_authority(request.authority))
    co_return text_reply(403, "Forbidden: the Host header must name 127.0.0.1, localhost or [::1]");
  if (request.method == "OPTIONS") co_return preflight(request);
  if (request.body_state == BodyState::too_large)
    co_return text_reply(413, "Failed to buffer the request body: length limit exceeded");
  if (request.body_state == BodyState::cut_short)
    co_return text_reply(400, "Failed to buffer the request body: " + request.body_cut_reason);
  if (request.body_state == BodyState::busy) {
    HttpResponse busy = text_reply(503, "Service Unavailable: too many request bodies at once, try again");
    busy.headers.emplace_back("retry-after", retry_after_value());
    co_return busy;
  }
  co_return co_await route(context, request);
}

}  // namespace

bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    return host.substr(0, close + 1) == "[::1]";
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || ascii_iequals(host, "localhost");
}

asio::awaitable<HttpResponse> respond(ServerContext& context, HttpRequest& request) {
  HttpResponse response;
  std::exception_ptr fault;
  try {
    response = co_await guarded(context, request);
  } catch (...) {
    fault = std::current_exception();
  }
  if (fault) response = fault_reply("→ 请求处理异常: ", request.method + " " + request.path + ": " + describe_exception(fault));
  response.headers.insert(response.headers.end(), cors_headers().begin(), cors_headers().end());
  co_return response;
}

std::shared_ptr<Transport> service_transport(const TransportLimits& limits, std::shared_ptr<ServerContext> context) {
  auto handler = [context = std::move(context)](HttpRequest& request) { return respond(*context, request); };
  return std::make_shared<Transport>(limits, std::move(handler), cors_headers());
}
