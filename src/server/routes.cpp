// Route handlers: settle the inputs, run the work, map the result into the JSON envelope.
#include "server/routes.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/ascii.h"
#include "base/build_info.h"
#include "base/log.h"
#include "escpos/encoder.h"
#include "printer/spooler_deadline.h"
#include "server/idempotent_print.h"
#include "server/job_admission.h"
#include "server/job_routes.h"
#include "server/printer_name_header.h"
#include "server/receipt_headers.h"
#include "server/request_headers.h"

namespace {

using nlohmann::json;

std::atomic<unsigned long> job_counter{0};

constexpr std::string_view BAD_IDEMPOTENCY_KEY = "Idempotency-Key 无效: 应为 1 到 255 个可见 ASCII 字符";
constexpr std::string_view IDEMPOTENCY_CONFLICT = "Idempotency-Key 已用于另一个不同的打印请求";

}  // namespace

asio::awaitable<HttpResponse> handle_status(ServerContext& context) {
  std::string printer;
  {
    auto settings = co_await context.config->read_async();
    printer = settings->printer_name.empty() ? "(默认)" : settings->printer_name;
  }
  co_return json_reply(200, json{{"msg", "Kiv打印代理运行中"},
                                 {"printer", printer},
                                 {"success", true},
                                 {"version", std::string(build_info::version) + "-" + ascii_lower(build_info::tag)}});
}

asio::awaitable<HttpResponse> handle_printers(ServerContext& context) {
  // Asking the system may take seconds; on the pool it holds up no other connection of
  // this worker thread.
  auto ask = [&context] { return context.printers->list(); };
  std::vector<std::string> printers = co_await context.pool->run(std::move(ask));
  json names = json::array();
  for (auto& name : printers) names.push_back(std::move(name));
  co_return json_reply(200, json{{"data", std::move(names)}, {"success", true}});
}

// GCC 12 inlines the frame allocation of the run_job coroutine here and then pairs Asio's own
// frame operator delete (awaitable_frame_base) with the global operator new that Asio's frame
// allocator calls inside; the frame is allocated and freed by one matching pair, so the
// mismatch it reports is not there. The same holds for handle_print, which awaits print_once.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The print request proper: queue, settings, job, answer; the wait, if asked, after the slot.
asio::awaitable<HttpResponse> print_once(ServerContext& context, HttpRequest& request, WaitRequest wait,
                                         ReceiptRequest additions, std::string origin,
                                         IdempotencyHold* hold = nullptr) {
  // A print that waits gets its answer by its deadline, a slot or not.
  auto admitted = co_await admit_job(context, request, slot_patience(spooler_deadline(wait)));
  if (!admitted) co_return std::move(admitted.error());
  PrintSettings& chosen = admitted->settings;
  if (auto ignored = ignored_printer_name(request)) log_warn(log_target::server, ignored_printer_name_text(*ignored));
  log_info(log_target::server, "收到打印请求 (" + std::to_string(request.body.size()) + " bytes, printer=" +
                                   (chosen.printer_name.empty() ? "默认" : chosen.printer_name) +
                                   ", copies=" + std::to_string(chosen.copies) + ")");
  PrintJob job{std::move(request.body), std::move(chosen.printer_name), chosen.paper_width, chosen.copies};
  job.options = additions.options;
  job.raw = additions.raw;
  // The job's id, once its stream is built and its printer chosen.
  auto opened = std::make_shared<std::string>();
  // 0 and 1 both print one copy; the record says how many came out.
  const std::uint32_t copies = std::max(job.copies, 1u);
  const bool guarded = additions.raw || additions.options.drawer_pin != 0;
  // A keyed print's dispatch is on the disk before its stream goes out, and its outcome before
  // the answer: after a crash the key tells that this receipt may not be printed again.
  auto dispatch = std::make_shared<IdempotencyStore::Dispatch>();
  job.on_dispatch = [jobs = context.jobs, opened, copies, guarded, streams = context.guarded, origin = std::move(origin),
                     hold, dispatch](const std::string& printer, std::shared_ptr<const Bytes> stream) {
    if (guarded) streams->add(stream);
    *opened = jobs->open(printer, copies, std::move(stream), origin);
    if (!hold) return;
    dispatch->job_id = *opened;
    dispatch->printer = printer;
    dispatch->copies = copies;
    dispatch->submitted = std::chrono::system_clock::now();
    hold->record_dispatch(*dispatch);
  };
  // The body's share of the buffer budget goes back when the job has let go of the body.
  auto work = [&context, job = std::move(job), lease = std::move(request.body_lease), safeguards = context.safeguards,
               wait, hold, dispatch, opened] {
    SpoolerDeadline deadline(spooler_deadline(wait));
    PrintOutcome outcome = context.runs->print(job, safeguards->images);
    if (hold && !opened->empty()) {
      dispatch->returned = true;
      dispatch->success = outcome.success;
      dispatch->text = outcome.text;
      dispatch->spooler_job = outcome.spooler_job;
      hold->record_dispatch(*dispatch);
    }
    return outcome;
  };
  JobFault names{"print job " + std::to_string(++job_counter), "→ 打印任务异常: "};
  auto outcome = co_await run_job(context, std::move(work), std::move(names));
  if (!outcome) {
    if (!opened->empty()) context.jobs->settle(*opened, PrintOutcome{false, "内部错误"});
    co_return std::move(outcome.error());
  }
  admitted->slot.reset();
  co_return co_await answer_dispatched(context, std::move(*outcome), std::move(*opened), wait);
}

// The kept answer tells how the dispatch went; "x-job-state" tells what became of the job
// since (canceled at the spooler, say), when this run still knows it.
asio::awaitable<HttpResponse> replay_with_state(ServerContext& context, IdempotencyStore::Answer answer) {
  HttpResponse response = replayed_reply(answer);
  if (answer.job_id.empty()) co_return response;
  std::vector<std::string> one{answer.job_id};
  JobWatch watch = context.job_watch();
  co_await refresh_jobs(watch, std::move(one));
  if (auto record = context.jobs->find(answer.job_id))
    response.headers.emplace_back("x-job-state", std::string(job_state_keyword(record->status.state)));
  co_return response;
}

asio::awaitable<HttpResponse> handle_print(ServerContext& context, HttpRequest& request) {
  auto additions = settle_receipt_request(request);
  if (!additions) co_return std::move(additions.error());
  if (auto refused = additions->raw ? refuse_empty_body(request.body) : refuse_job_body(request.body))
    co_return std::move(*refused);
  // A broken name is refused rather than replaced by another printer.
  if (auto utf8_name = printer_name_utf8(request); utf8_name && !*utf8_name)
    co_return failure(400, utf8_name->error().description);
  auto wait = parse_wait_request(request);
  if (!wait) co_return std::move(wait.error());
  // Before the key and the job slot: a question at the till may keep it waiting.
  SiteCheck site = co_await check_receipt_site(*context.sites, request, *additions);
  if (site.refusal) co_return std::move(*site.refusal);
  auto sent_key = request.header("idempotency-key");
  if (!sent_key) co_return co_await print_once(context, request, *wait, *additions, std::move(site.origin));
  auto key = parse_idempotency_key(*sent_key);
  if (!key) co_return failure(400, std::string(BAD_IDEMPOTENCY_KEY));
  IdempotencyStore& store = *context.keys;
  auto claim = co_await store.claim(*key, request_fingerprint(request));
  if (claim.verdict == IdempotencyStore::Verdict::Replay) co_return co_await replay_with_state(context, claim.answer);
  if (claim.verdict == IdempotencyStore::Verdict::Conflict) co_return failure(422, std::string(IDEMPOTENCY_CONFLICT));
  if (claim.verdict == IdempotencyStore::Verdict::Unsure) co_return unsure_reply(claim.dispatch);
  if (claim.verdict == IdempotencyStore::Verdict::Sent) co_return co_await answer_recovered(context, store, *key, claim.dispatch);
  IdempotencyHold hold(store, *key);
  HttpResponse response = co_await print_once(context, request, *wait, *additions, std::move(site.origin), &hold);
  // Refused for load, nothing was printed: the hold gives the key up, so a retry may print.
  // The answer goes to the file without waiting for the disk: should it be lost, the dispatch's
  // lines already say all a retry needs.
  if (response.status != 503) hold.finish(kept_answer(response));
  co_return response;
}

asio::awaitable<HttpResponse> handle_drawer(ServerContext& context, HttpRequest& request) {
  auto pin = settle_drawer_request(request);
  if (!pin) co_return std::move(pin.error());
  if (!request.body.empty()) co_return failure(400, "开钱箱请求不带内容");
  if (auto utf8_name = printer_name_utf8(request); utf8_name && !*utf8_name)
    co_return failure(400, utf8_name->error().description);
  auto wait = parse_wait_request(request);
  if (!wait) co_return std::move(wait.error());
  // The "no sale" key: the pulse alone, as a raw job of its own.
  Bytes pulse;
  append_drawer_pulse(pulse, *pin);
  SiteCheck site = co_await context.sites->check(request, SiteAction::drawer);
  if (site.refusal) co_return std::move(*site.refusal);
  request.body.assign(pulse.begin(), pulse.end());
  co_return co_await print_once(context, request, *wait, ReceiptRequest{.options = {}, .raw = true},
                                std::move(site.origin));
}
#pragma GCC diagnostic pop
