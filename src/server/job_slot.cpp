// The failure envelope, the body check, fault texts and the job bound shared by "/print" and
// "/preview".
#include "server/job_slot.h"

#include <chrono>

#include "base/log.h"
#include "base/utf8.h"
#include "server/json_reply.h"
#include "server/service_limits.h"

namespace {

constexpr std::string_view PRINT_QUEUE_FULL = "打印任务过多，请稍后重试";
// A queued job waits as long as the jobs before it run.
constexpr auto JOB_QUEUE_PATIENCE = std::chrono::hours(24);

}  // namespace

HttpResponse failure(unsigned status, std::string error) {
  return json_reply(status, nlohmann::json{{"error", std::move(error)}, {"success", false}});
}

std::string describe_exception(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::optional<HttpResponse> refuse_job_body(const std::string& body) {
  if (auto bad = first_utf8_error(body)) return text_reply(400, "Request body didn't contain valid UTF-8: " + bad->text());
  if (body.empty()) return failure(400, "缺少打印内容");
  return std::nullopt;
}

asio::awaitable<std::expected<QuotaLease, HttpResponse>> take_job_slot(ServerContext& context) {
  QuotaLease slot = co_await context.safeguards->jobs.take(1, JOB_QUEUE_PATIENCE);
  if (slot.size() != 0) co_return slot;
  log_warn(log_target::server, "打印队列已满: 请求被拒绝 (503)");
  HttpResponse busy = failure(503, std::string(PRINT_QUEUE_FULL));
  busy.headers.emplace_back("retry-after", RETRY_AFTER_SECONDS);
  co_return std::unexpected(std::move(busy));
}
