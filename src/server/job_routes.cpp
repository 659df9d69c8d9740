// GET "/jobs", GET "/jobs/{id}", POST "/jobs/{id}/reprint", GET "/printers/status".
#include "server/job_routes.h"

#include "base/log.h"
#include "printer/spooler_deadline.h"
#include "jobs/job_watch.h"
#include "server/job_admission.h"
#include "server/job_answers.h"
#include "server/printer_name_header.h"
#include "server/receipt_headers.h"
#include "server/replies.h"
#include "server/request_headers.h"

namespace {

using nlohmann::json;

constexpr std::string_view JOBS_PATH = "/jobs";
constexpr std::string_view REPRINT_SUFFIX = "/reprint";
constexpr std::string_view UNKNOWN_JOB = "未找到打印任务";
constexpr std::string_view STREAM_GONE = "该任务的打印内容已不在内存中，无法重打";

// Built outside the coroutines: g++ 12 miscompiles some braced JSON inside them.
HttpResponse data_reply(json data) { return json_reply(200, json{{"data", std::move(data)}, {"success", true}}); }

// Whether `site` may see `record`: a site trusted with the jobs sees all, another its own.
bool sees(const SiteCheck& site, const JobRecord& record) {
  return site.verdict == Verdict::allowed || record.origin == site.origin;
}

HttpResponse job_list_reply(const JobTable& jobs, const SiteCheck& site) {
  json data = json::array();
  for (const auto& record : jobs.recent())
    if (sees(site, record)) data.push_back(job_json(record));
  return data_reply(std::move(data));
}

// Another site's job is answered as unknown: its existence is not this site's business.
HttpResponse job_reply(const JobTable& jobs, const std::string& id, const SiteCheck& site) {
  auto record = jobs.find(id);
  if (!record || !sees(site, *record)) return failure(404, std::string(UNKNOWN_JOB));
  return data_reply(job_json(*record));
}

HttpResponse printer_statuses_reply(const std::vector<PrinterStatus>& printers) {
  json data = json::array();
  for (const auto& printer : printers)
    data.push_back(json{{"accepting", printer.accepting},
                        {"message", printer.message},
                        {"name", printer.name},
                        {"reasons", printer.reasons},
                        {"state", printer.state}});
  return data_reply(std::move(data));
}

asio::awaitable<HttpResponse> handle_job_list(ServerContext& context, const HttpRequest& request) {
  SiteCheck site = co_await context.sites->check(request, SiteAction::read_jobs);
  if (site.refusal) co_return std::move(*site.refusal);
  std::vector<std::string> all;
  JobWatch watch = context.job_watch();
  co_await refresh_jobs(watch, std::move(all));
  co_return job_list_reply(*context.jobs, site);
}

asio::awaitable<HttpResponse> handle_job(ServerContext& context, const HttpRequest& request, std::string id) {
  SiteCheck site = co_await context.sites->check(request, SiteAction::read_jobs);
  if (site.refusal) co_return std::move(*site.refusal);
  std::vector<std::string> one{id};
  JobWatch watch = context.job_watch();
  co_await refresh_jobs(watch, std::move(one));
  co_return job_reply(*context.jobs, id, site);
}

// GCC 12 inlines the frame allocation of the run_job coroutine here and then pairs Asio's own
// frame operator delete (awaitable_frame_base) with the global operator new that Asio's frame
// allocator calls inside; the frame is allocated and freed by one matching pair, so the
// mismatch it reports is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<HttpResponse> handle_reprint(ServerContext& context, HttpRequest& request, std::string id) {
  auto wait = parse_wait_request(request);
  if (!wait) co_return std::move(wait.error());
  if (auto utf8_name = printer_name_utf8(request); utf8_name && !*utf8_name)
    co_return failure(400, utf8_name->error().description);
  SiteCheck printing = co_await context.sites->check(request, SiteAction::print);
  if (printing.refusal) co_return std::move(*printing.refusal);
  SiteCheck reading = co_await context.sites->check(request, SiteAction::read_jobs);
  if (reading.refusal) co_return std::move(*reading.refusal);
  auto record = context.jobs->find(id);
  if (!record || !sees(reading, *record)) co_return failure(404, std::string(UNKNOWN_JOB));
  std::shared_ptr<const Bytes> stream = context.jobs->stream(id);
  if (!stream) co_return failure(410, std::string(STREAM_GONE));
  // A raw or drawer job sends printer commands again: the site needs that trust too.
  if (context.guarded->holds(stream)) {
    SiteCheck commands = co_await context.sites->check(request, SiteAction::raw);
    if (commands.refusal) co_return std::move(*commands.refusal);
  }
  // The same printer unless the request names another; an empty name names none.
  std::string printer = settle_print_settings(request, record->printer, 0).printer_name;
  if (printer.empty()) printer = record->printer;
  auto slot = co_await take_job_slot(context, slot_patience(spooler_deadline(*wait)));
  if (!slot) co_return std::move(slot.error());
  log_info(log_target::server, "收到重打请求 (job=" + id + ", printer=" + printer + ")");
  std::string reprint = context.jobs->open(printer, record->copies, stream, std::move(printing.origin));
  auto work = [&context, printer, stream, wait = *wait] {
    SpoolerDeadline deadline(spooler_deadline(wait));
    return context.printers->send(printer, *stream);
  };
  JobFault names{"reprint job " + reprint, "→ 打印任务异常: "};
  auto outcome = co_await run_job(context, std::move(work), std::move(names));
  if (!outcome) {
    PrintOutcome fault{false, "内部错误"};
    context.jobs->settle(reprint, fault);
    co_return std::move(outcome.error());
  }
  slot->reset();
  co_return co_await answer_dispatched(context, std::move(*outcome), std::move(reprint), *wait);
}
#pragma GCC diagnostic pop

asio::awaitable<HttpResponse> handle_printer_statuses(ServerContext& context) {
  auto ask = [&context] { return context.printers->statuses(); };
  std::vector<PrinterStatus> printers = co_await context.pool->run(std::move(ask));
  co_return printer_statuses_reply(printers);
}

// The id part of "/jobs/{id}": printable ASCII without a slash.
bool plain_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (c == '/' || c <= 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

bool is_job_route(std::string_view path) {
  return path == "/printers/status" || path == JOBS_PATH || path.starts_with(std::string(JOBS_PATH) + "/");
}

asio::awaitable<HttpResponse> handle_job_route(ServerContext& context, HttpRequest& request) {
  const std::string_view path = request.path;
  const bool reading = is_get_or_head(request.method);
  if (path == "/printers/status" || path == JOBS_PATH) {
    if (!reading) co_return empty_reply(405, "GET,HEAD");
    if (path == JOBS_PATH) co_return co_await handle_job_list(context, request);
    co_return co_await handle_printer_statuses(context);
  }
  std::string_view rest = path.substr(JOBS_PATH.size() + 1);
  if (rest.ends_with(REPRINT_SUFFIX)) {
    std::string id(rest.substr(0, rest.size() - REPRINT_SUFFIX.size()));
    if (!plain_id(id)) co_return empty_reply(404);
    if (request.method != "POST") co_return empty_reply(405, "POST");
    co_return co_await handle_reprint(context, request, std::move(id));
  }
  if (!plain_id(rest)) co_return empty_reply(404);
  if (!reading) co_return empty_reply(405, "GET,HEAD");
  co_return co_await handle_job(context, request, std::string(rest));
}

asio::awaitable<HttpResponse> answer_dispatched(ServerContext& context, PrintOutcome outcome, std::string id,
                                                WaitRequest wait) {
  if (id.empty()) co_return outcome_reply(outcome);
  context.jobs->settle(id, outcome);
  HttpResponse response;
  // Gone only if a burst of newer jobs pushed it out of the history already.
  std::optional<JobRecord> settled = context.jobs->find(id);
  if (wait.wait && settled) {
    JobWatch watch = context.job_watch();
    JobRecord record = co_await wait_for_job(watch, std::move(*settled), wait.deadline());
    response = waited_reply(record, outcome.text);
  } else {
    response = outcome_reply(outcome);
  }
  add_job_headers(response, id);
  co_return response;
}
