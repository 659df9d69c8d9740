// The web client module and the demo page, built into the binary from clients/js.
#pragma once

#include <optional>
#include <string_view>

#include "http/http_message.h"

struct WebAsset {
  std::string_view content_type;
  std::string_view body;
};

// The asset served at `path` ("/kiv-print.js", "/demo"), or nothing.
std::optional<WebAsset> find_web_asset(std::string_view path);

// 200 with the asset; pages revalidate it, so an updated agent is seen at once.
HttpResponse web_asset_reply(const WebAsset& asset);
