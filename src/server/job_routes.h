// The job routes: the job list, one job, a reprint, the printers' states; and the last step
// of a print, which records how its dispatch went and waits for the paper when asked.
#pragma once

#include <string>
#include <string_view>

#include "base/asio.h"
#include "http/http_message.h"
#include "printer/print_outcome.h"
#include "server/server_context.h"
#include "server/wait_request.h"

// "/jobs", "/jobs/..." and "/printers/status".
bool is_job_route(std::string_view path);

// The answer to those paths, 404 and 405 included.
asio::awaitable<HttpResponse> handle_job_route(ServerContext& context, HttpRequest& request);

// After the dispatch, outside the job slot: settles job `id` (empty: no job was made, the
// answer is the outcome's as ever), waits if asked, and answers with x-job-id.
asio::awaitable<HttpResponse> answer_dispatched(ServerContext& context, PrintOutcome outcome, std::string id,
                                                WaitRequest wait);
