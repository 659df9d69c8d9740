// A blocking HTTP(S) GET for the logo download, through the proxy the system names.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

struct HttpGetLimits {
  std::chrono::milliseconds response_timeout{30'000};  // from the start to the response head
  std::chrono::milliseconds body_timeout{30'000};      // from the response head to the body's end
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

// The body of the response to one GET of `url` (http:// or https://), whatever its status.
// Redirects are followed to http and https only; a body over the cap, a time-out, a failure
// to connect or a broken transfer is an error.
Result<std::string> http_get(const std::string& url, const HttpGetLimits& limits = {});
