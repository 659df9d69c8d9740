// The headers by which a print or a reprint asks to be answered only once the paper is out.
#pragma once

#include <chrono>
#include <expected>

#include "http/http_message.h"

struct WaitRequest {
  bool wait = false;
  std::chrono::milliseconds limit{15000};
};

// "x-wait: completed" and "x-wait-ms" (1000 to 120000); other values are answered with 400.
std::expected<WaitRequest, HttpResponse> parse_wait_request(const HttpRequest& request);
