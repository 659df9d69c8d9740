// The body check, the job bound and the settings shared by "/print" and "/preview".
#include "server/job_admission.h"

#include <algorithm>
#include <chrono>

#include "base/utf8.h"
#include "server/service_limits.h"

namespace {

constexpr std::string_view PRINT_QUEUE_FULL = "打印任务过多，请稍后重试";
// A queued job waits as long as the jobs before it run.
constexpr auto JOB_QUEUE_PATIENCE = std::chrono::hours(24);

}  // namespace

std::optional<HttpResponse> refuse_job_body(const std::string& body) {
  if (auto bad = first_utf8_error(body)) return text_reply(400, "Request body didn't contain valid UTF-8: " + bad->text());
  if (body.empty()) return failure(400, "缺少打印内容");
  return std::nullopt;
}

std::optional<HttpResponse> refuse_empty_body(const std::string& body) {
  if (body.empty()) return failure(400, "缺少打印内容");
  return std::nullopt;
}

std::chrono::milliseconds slot_patience(std::optional<std::chrono::steady_clock::time_point> deadline) {
  const std::chrono::milliseconds longest = JOB_QUEUE_PATIENCE;
  if (!deadline) return longest;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(1), longest);
}

asio::awaitable<std::expected<QuotaLease, HttpResponse>> take_job_slot(ServerContext& context,
                                                                       std::chrono::milliseconds patience) {
  QuotaLease slot = co_await context.safeguards->jobs.take(1, patience);
  if (slot.size() != 0) co_return slot;
  log_warn(log_target::server, "打印队列已满: 请求被拒绝 (503)");
  HttpResponse busy = failure(503, std::string(PRINT_QUEUE_FULL));
  busy.headers.emplace_back("retry-after", retry_after_value());
  co_return std::unexpected(std::move(busy));
}

asio::awaitable<std::expected<AdmittedJob, HttpResponse>> admit_job(ServerContext& context,
                                                                    const HttpRequest& request,
                                                                    std::chrono::milliseconds patience) {
  // At most so many jobs run at once; the rest wait in a bounded queue, first come first served.
  auto slot = co_await take_job_slot(context, patience);
  if (!slot) co_return std::unexpected(std::move(slot.error()));
  auto settings = co_await context.config->read_async();
  PrintSettings chosen = settle_print_settings(request, settings->printer_name, settings->paper_width);
  co_return AdmittedJob{std::move(*slot), std::move(chosen)};
}
