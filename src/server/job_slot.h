// What every job route shares: the failure envelope, a thrown fault's text, and a place
// among the jobs that run at once.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <string>

#include "base/asio.h"
#include "server/http_message.h"
#include "server/server_context.h"

// The JSON failure envelope: {"error": ..., "success": false}.
HttpResponse failure(unsigned status, std::string error);

// The text of what a job threw, for the 500 answer and the log.
std::string describe_exception(std::exception_ptr fault);

// The 400 answer for a body no job takes: one that is not UTF-8, or an empty one.
std::optional<HttpResponse> refuse_job_body(const std::string& body);

// Runs `work` on the blocking-work pool; what it throws comes back as its text.
template <class Work>
asio::awaitable<std::expected<std::invoke_result_t<Work>, std::string>> run_job_caught(ServerContext& context,
                                                                                      Work work) {
  std::exception_ptr fault;
  std::invoke_result_t<Work> result{};
  try {
    result = co_await context.pool->run(std::move(work));
  } catch (...) {
    fault = std::current_exception();
  }
  if (fault) co_return std::unexpected(describe_exception(fault));
  co_return result;
}

// Waits, first come first served, until fewer jobs run than the bound allows; held until
// the job ends. With the queue behind them full, the answer is 503 with retry-after.
asio::awaitable<std::expected<QuotaLease, HttpResponse>> take_job_slot(ServerContext& context);
