// The wait headers, checked before any job is made.
#include "server/wait_request.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "server/replies.h"
#include "server/request_headers.h"

namespace {

constexpr std::uint32_t MIN_WAIT_MS = 1000;
constexpr std::uint32_t MAX_WAIT_MS = 120000;
constexpr std::string_view BAD_WAIT = "x-wait 无效: 只支持 completed";
constexpr std::string_view BAD_WAIT_MS = "x-wait-ms 无效: 应为 1000 到 120000 之间的毫秒数";

}  // namespace

std::optional<std::chrono::steady_clock::time_point> spooler_deadline(const WaitRequest& wait) {
  if (!wait.wait) return std::nullopt;
  return wait.deadline();
}

std::expected<WaitRequest, HttpResponse> parse_wait_request(const HttpRequest& request) {
  WaitRequest wait;
  if (auto value = request.header("x-wait")) {
    if (!ascii_iequals(*value, "completed")) return std::unexpected(failure(400, std::string(BAD_WAIT)));
    wait.wait = true;
  }
  if (auto value = request.header("x-wait-ms")) {
    auto ms = parse_header_number(*value);
    if (!ms || *ms < MIN_WAIT_MS || *ms > MAX_WAIT_MS) return std::unexpected(failure(400, std::string(BAD_WAIT_MS)));
    wait.limit = std::chrono::milliseconds(*ms);
  }
  return wait;
}
