// A blocking HTTP(S) GET for the logo download, through the proxy the system names.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

// Two deadlines in whole seconds, each kept to within about a second: libcurl checks them at
// least once a second, WinHTTP bounds each of its waits by the time left.
struct HttpGetLimits {
  std::chrono::seconds response_timeout{30};  // from the start (connecting included) to the response head
  std::chrono::seconds body_timeout{30};      // from the response head to the body's end
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

// The body of the response to one GET of `url` (http:// or https://), whatever its status.
// Redirects are followed to http and https only; a body over the cap, a time-out, a failure
// to connect or a broken transfer is an error.
Result<std::string> http_get(const std::string& url, const HttpGetLimits& limits = {});
