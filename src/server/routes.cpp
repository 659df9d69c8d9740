// Route handlers: settle the inputs, run the work, map the result into the JSON envelope.
#include "server/routes.h"

#include <atomic>
#include <exception>

#include "base/ascii.h"
#include "base/build_info.h"
#include "base/log.h"
#include "base/utf8.h"
#include "printer/discovery.h"
#include "server/json_reply.h"
#include "server/request_headers.h"

namespace {

using nlohmann::json;

HttpResponse failure(unsigned status, std::string error) {
  return json_reply(status, json{{"error", std::move(error)}, {"success", false}});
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

HttpResponse outcome_reply(const PrintOutcome& outcome) {
  if (outcome.success) {
    log_info(log_target::server, "→ 打印成功: " + outcome.text);
    return json_reply(200, json{{"msg", outcome.text}, {"success", true}});
  }
  log_error(log_target::server, "→ 打印失败: " + outcome.text);
  return failure(200, outcome.text);
}

std::atomic<unsigned long> job_counter{0};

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
  auto ask = [&context] { return context.list_printers(); };
  std::vector<std::string> printers = co_await context.pool->run(std::move(ask));
  json names = json::array();
  for (auto& name : printers) names.push_back(std::move(name));
  co_return json_reply(200, json{{"data", std::move(names)}, {"success", true}});
}

asio::awaitable<HttpResponse> handle_print(ServerContext& context, HttpRequest& request) {
  if (auto bad = first_utf8_error(request.body))
    co_return text_reply(400, "Request body didn't contain valid UTF-8: " + bad->text());
  if (request.body.empty()) co_return failure(400, "缺少打印内容");

  auto settings = co_await context.config->read_async();
  PrintSettings chosen = settle_print_settings(request, settings->printer_name, settings->paper_width);
  log_info(log_target::server, "收到打印请求 (" + std::to_string(request.body.size()) + " bytes, printer=" +
                                   (chosen.printer_name.empty() ? "默认" : chosen.printer_name) +
                                   ", copies=" + std::to_string(chosen.copies) + ")");
  PrintJob job{std::move(request.body), std::move(chosen.printer_name), chosen.paper_width, chosen.copies};
  unsigned long id = ++job_counter;
  std::exception_ptr fault;
  PrintOutcome outcome;
  // A named callable: g++ 12 mishandles lambda temporaries inside a co_await expression.
  auto work = [&context, job = std::move(job)] { return context.run_print_job(job); };
  try {
    outcome = co_await context.pool->run(std::move(work));
  } catch (...) {
    fault = std::current_exception();
  }
  if (fault) {
    std::string description = "print job " + std::to_string(id) + " failed: " + describe_exception(fault);
    log_error(log_target::server, "→ 打印任务异常: " + description);
    co_return failure(500, "内部错误: " + description);
  }
  co_return outcome_reply(outcome);
}
