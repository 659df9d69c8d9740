// Serving the built-in web files. Their bytes are generated from clients/js at build time,
// so the module served is the file that the npm package holds.
#include "server/web_assets.h"

#include <string>

extern const std::string_view embedded_kiv_print_js;
extern const std::string_view embedded_demo_page;

std::optional<WebAsset> find_web_asset(std::string_view path) {
  if (path == "/kiv-print.js") return WebAsset{"text/javascript; charset=utf-8", embedded_kiv_print_js};
  if (path == "/demo") return WebAsset{"text/html; charset=utf-8", embedded_demo_page};
  return std::nullopt;
}

HttpResponse web_asset_reply(const WebAsset& asset) {
  HttpResponse response;
  response.headers.emplace_back("content-type", std::string(asset.content_type));
  response.headers.emplace_back("cache-control", "no-cache");
  response.headers.emplace_back("x-content-type-options", "nosniff");
  response.body = std::string(asset.body);
  return response;
}
