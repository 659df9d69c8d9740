// The steps "/print" and "/preview" share: the body check, a place among the jobs that run
// at once, the settings from headers and configuration, and the run on the pool with its
// fault turned into the 500 answer.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "async/quota.h"
#include "base/asio.h"
#include "base/exception_text.h"
#include "base/log.h"
#include "http/http_message.h"
#include "server/replies.h"
#include "server/request_headers.h"
#include "server/server_context.h"

// The 400 answer for a body no job takes: one that is not UTF-8, or an empty one.
std::optional<HttpResponse> refuse_job_body(const std::string& body);
// The 400 answer for an empty raw body (a raw body need not be UTF-8).
std::optional<HttpResponse> refuse_empty_body(const std::string& body);

// How long a job may wait for its slot: a day, or until the deadline of a print that waits
// for its paper (its answer must come by then).
std::chrono::milliseconds slot_patience(std::optional<std::chrono::steady_clock::time_point> deadline);

// Waits, first come first served, until fewer jobs run than the bound allows; held until
// the job ends. With the queue behind them full, or the patience spent, the answer is 503
// with retry-after: nothing was printed.
asio::awaitable<std::expected<QuotaLease, HttpResponse>> take_job_slot(
    ServerContext& context, std::chrono::milliseconds patience = slot_patience(std::nullopt));

struct AdmittedJob {
  QuotaLease slot;
  PrintSettings settings;
};

// A job slot, then the settings the request's headers make of the configured ones.
asio::awaitable<std::expected<AdmittedJob, HttpResponse>> admit_job(
    ServerContext& context, const HttpRequest& request, std::chrono::milliseconds patience = slot_patience(std::nullopt));

// Names a job's abnormal end: `job` in the description ("print job 3"), `record` the log
// record's opening ("→ 打印任务异常: ").
struct JobFault {
  std::string job;
  std::string_view record;
};

// Runs `work` on the blocking-work pool. What it throws is logged and answered as a 500:
// "内部错误: " with the job and the fault's text.
// Pass named values: g++ 12 destroys temporaries inside a co_await expression twice.
template <class Work>
asio::awaitable<std::expected<std::invoke_result_t<Work>, HttpResponse>> run_job(ServerContext& context, Work work,
                                                                                 JobFault names) {
  std::exception_ptr fault;
  std::invoke_result_t<Work> result{};
  try {
    result = co_await context.pool->run(std::move(work));
  } catch (...) {
    fault = std::current_exception();
  }
  if (!fault) co_return result;
  co_return std::unexpected(fault_reply(names.record, names.job + " failed: " + describe_exception(fault)));
}
