// What every job route shares: the failure envelope, a thrown fault's text, and a place
// among the jobs that run at once.
#pragma once

#include <exception>
#include <expected>
#include <string>

#include "base/asio.h"
#include "server/http_message.h"
#include "server/server_context.h"

// The JSON failure envelope: {"error": ..., "success": false}.
HttpResponse failure(unsigned status, std::string error);

// The text of what a job threw, for the 500 answer and the log.
std::string describe_exception(std::exception_ptr fault);

// Waits, first come first served, until fewer jobs run than the bound allows; held until
// the job ends. With the queue behind them full, the answer is 503 with retry-after.
asio::awaitable<std::expected<QuotaLease, HttpResponse>> take_job_slot(ServerContext& context);
