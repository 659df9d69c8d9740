// Requests and answers as the routes see them, the same for HTTP/1.1 and HTTP/2.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/quota.h"
#include "base/ascii.h"

// Largest request body any route accepts.
inline constexpr std::size_t REQUEST_BODY_LIMIT = 8 * 1024 * 1024;

// What became of a request's body; only a whole one is in `body`.
enum class BodyState {
  whole,      // read to its end (or there was none)
  too_large,  // passed REQUEST_BODY_LIMIT and was not kept
  busy,       // no room to buffer it in time: it was not read
  cut_short,  // the client stopped sending before its end
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;     // as sent, e.g. "GET"
  std::string path;       // the target without its query
  std::string authority;  // Host, or HTTP/2's :authority
  HeaderList headers;     // names in lower case, in arrival order
  std::string body;
  BodyState body_state = BodyState::whole;
  std::string body_cut_reason;  // for a body cut short: how far it got
  // The body's share of the service's buffer budget; whoever keeps the body keeps this too.
  std::shared_ptr<QuotaLease> body_lease;

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;  // names in lower case
  std::string body;    // for HEAD the session sends its length only
};

// The methods that read a resource; HEAD answers as GET without the body.
inline bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The path part of a request target ("/print?x=1" gives "/print").
inline std::string path_of_target(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// A request target in absolute form ("http://127.0.0.1:13528/printers?x=1"), as clients send
// it once a proxy is set: its authority and its path ("/" when the URI has none).
struct AbsoluteTarget {
  std::string authority;
  std::string path;
};

// Only http and https URIs name this service; any other target is not in absolute form.
inline std::optional<AbsoluteTarget> absolute_target(std::string_view target) {
  std::string head = ascii_lower(target.substr(0, 8));
  std::size_t start = head.starts_with("http://") ? 7 : head.starts_with("https://") ? 8 : 0;
  if (start == 0) return std::nullopt;
  std::string_view rest = target.substr(start);
  std::size_t end = std::min(rest.find_first_of("/?"), rest.size());
  std::string path = path_of_target(rest.substr(end));
  if (!path.starts_with('/')) path.insert(0, "/");
  return AbsoluteTarget{std::string(rest.substr(0, end)), std::move(path)};
}
