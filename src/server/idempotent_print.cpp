// Fingerprints of print requests and the answers kept for their repeats.
#include "server/idempotent_print.h"

#include <string_view>

#include "base/sha256.h"
#include "server/receipt_headers.h"
#include "server/job_answers.h"
#include "server/replies.h"

namespace {

constexpr std::string_view MAYBE_SENT = "重启前这张小票可能已送出，请先查看打印机；需要重打时请换一个 Idempotency-Key";

void mark_replayed(HttpResponse& response, const std::string& job_id) {
  response.headers.emplace_back("idempotent-replayed", "true");
  if (!job_id.empty()) add_job_headers(response, job_id);
}

JobRecord record_of(const IdempotencyStore::Dispatch& dispatch, JobStatus status) {
  JobRecord record;
  record.id = dispatch.job_id;
  record.printer = dispatch.printer;
  record.copies = dispatch.copies;
  record.submitted = dispatch.submitted;
  record.spooler_job = dispatch.spooler_job;
  record.status = std::move(status);
  return record;
}

}  // namespace

std::string request_fingerprint(const HttpRequest& request) {
  Sha256 hash;
  for (std::string_view name : {"x-printer-name", "x-printer-name-utf8", "x-paper-width", "x-copies"}) {
    auto value = request.header(name);
    // Absent and empty differ: an empty printer name chooses automatically.
    hash.update(value ? "1" : "0");
    std::string length = std::to_string(value ? value->size() : 0) + ":";
    hash.update(length);
    if (value) hash.update(*value);
  }
  // The later headers count only when sent, so that older requests keep their fingerprints.
  if (is_raw_body(request)) hash.update("raw;");
  for (std::string_view name : {"x-cash-drawer", "x-cut", "x-text-encoding"}) {
    auto value = request.header(name);
    if (!value) continue;
    std::string field = std::string(name) + "=" + std::to_string(value->size()) + ":";
    hash.update(field);
    hash.update(*value);
  }
  hash.update(request.body);
  return hash.hex_digest();
}

IdempotencyStore::Answer kept_answer(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers)
    if (name == "x-job-id") return {response.status, response.body, value};
  return {response.status, response.body, {}};
}

HttpResponse replayed_reply(const IdempotencyStore::Answer& answer) {
  HttpResponse response;
  response.status = answer.status;
  response.headers.emplace_back("content-type", "application/json");
  response.headers.emplace_back("idempotent-replayed", "true");
  // A client that lost the first answer still learns which job its print made.
  if (!answer.job_id.empty()) response.headers.emplace_back("x-job-id", answer.job_id);
  response.body = answer.body;
  return response;
}

HttpResponse unsure_reply(const IdempotencyStore::Dispatch& dispatch) {
  HttpResponse response = failure(200, std::string(MAYBE_SENT));
  mark_replayed(response, dispatch.job_id);
  return response;
}

asio::awaitable<HttpResponse> answer_recovered(ServerContext& context, IdempotencyStore& store,
                                               const std::string& key, IdempotencyStore::Dispatch dispatch) {
  HttpResponse response;
  bool final = true;
  if (!dispatch.spooler_job) {
    response = outcome_reply(PrintOutcome{dispatch.success, dispatch.text});
  } else {
    JobStatus last;
    last.state = JobState::Pending;
    auto ask = [&context, &dispatch, last] {
      return context.printers->job_status(dispatch.printer, *dispatch.spooler_job, last);
    };
    Result<JobStatus> status = co_await context.pool->run(std::move(ask));
    // A spooler that cannot say leaves the job as it was left: queued, not to be printed again.
    JobStatus known = status ? std::move(*status) : last;
    final = is_final(known.state);
    response = waited_reply(record_of(dispatch, std::move(known)), dispatch.text);
  }
  if (final) {
    response.headers.emplace_back("x-job-id", dispatch.job_id);
    store.finish(key, kept_answer(response));
    response.headers.pop_back();
  }
  mark_replayed(response, dispatch.job_id);
  co_return response;
}
