// Start-up in its fixed order: runtime, log, configuration, tray thread, banner, HTTP service.
#include "main/startup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "async/agent_end.h"
#include "base/build_info.h"
#include "base/log.h"
#include "config/config.h"
#include "config/sites.h"
#include "async/shared_config.h"
#include "idempotency/idempotency.h"
#include "main/log_sink.h"
#include "main/runtime.h"
#include "platform/environment.h"
#include "printer/dispatch.h"
#include "platform/end_requests.h"
#include "platform/process.h"
#include "platform/process_resources.h"
#include "printer/spooler.h"
#include "tray/control_window.h"
#include "server/server.h"
#include "tray/site_question.h"
#include "tray/texts.h"
#include "tray/tray.h"

namespace {

constexpr int FATAL_EXIT = 101;

// Once the agent is asked to end, the requests under way get 3.5 s for their answers, blocking
// work 0.3 s more, the dispatches' own clean-up after their children were ended 0.2 s: 4 s in
// all, within the 5 s the installer waits before it ends a copy that did not end.
constexpr auto ANSWER_GRACE = std::chrono::milliseconds(3500);
constexpr auto SENDING_GRACE = std::chrono::milliseconds(300);
constexpr auto CLEAN_UP_GRACE = std::chrono::milliseconds(200);

// A fatal start-up error: worker threads are cut off where they stand.
[[noreturn]] void die(std::string_view step, std::string_view detail) {
  // Without a console (Windows) standard error is often nowhere; the log keeps the reason.
  log_error(log_target::main, std::string(step) + ": " + std::string(detail));
  std::string line = std::string(step) + ": " + std::string(detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  exit_process(FATAL_EXIT);
}

// The tray lives on a thread of its own that nobody joins; when it cannot be built the
// agent serves on without it.
void start_tray_thread(std::shared_ptr<SharedConfig> config, std::uint16_t port,
                       std::shared_ptr<std::atomic<bool>> shown) {
  try {
    std::thread([config = std::move(config), port, shown = std::move(shown)]() mutable {
      Error error;
      try {
        error = run_tray(std::move(config), port, active_log_file(), [shown] { *shown = true; });
      } catch (const std::exception& e) {
        error = Error{e.what()};  // an escaping exception would end the whole process
      }
      log_error(log_target::main, std::string(tray_text::TRAY_FAILED) + error.description);
    }).detach();
  } catch (const std::system_error& e) {
    die("failed to spawn thread", e.what());
  }
}

// The installer asks a running copy to end before it replaces the files; that ends the process
// as the tray's exit item does. Without the window the agent still serves; an installer then
// reports that it cannot replace the exe.
void start_control() {
  auto started = start_control_window(
      [] {
        log_info(log_target::main, "安装程序请求退出");
        request_agent_end();
      },
      [] {
        log_info(log_target::main, "会话结束，正在退出");
        request_agent_end();
      });
  if (!started) log_error(log_target::main, "控制窗口创建失败: " + started.error().description);
}

// The till is asked about a web site only while the tray stands: without it nobody may be
// there to answer, and the request is refused at once.
std::shared_ptr<SiteTrust> site_trust(std::shared_ptr<std::atomic<bool>> tray_shown) {
  SiteQuestion question = [tray_shown](const std::string&, const std::string& text,
                                       std::chrono::milliseconds patience) -> std::optional<bool> {
    if (!*tray_shown) return std::nullopt;
    return ask_at_till(text, patience);
  };
  // The tests answer sooner than a person has to.
  auto patience = std::chrono::milliseconds(
      number_from_environment("KIV_SITE_QUESTION_MS").value_or(std::chrono::milliseconds(std::chrono::seconds(60)).count()));
  return std::make_shared<SiteTrust>(sites_path(), std::move(question), patience);
}

// SIGTERM and its kin end the agent as the exit item does.
void watch_for_end_requests() {
  auto watching = watch_end_requests([](std::string_view name) {
    log_info(log_target::main, "收到 " + std::string(name) + "，正在退出");
    request_agent_end();
  });
  if (!watching) log_error(log_target::main, "退出信号无法接收: " + watching.error().description);
}

// The end that every request comes to, once the listener is closed: the jobs being sent
// finish, what their children left is deleted, status 0.
[[noreturn]] void finish_agent(BlockingPool& pool) {
  if (!pool.wait_quiet(SENDING_GRACE)) log_warn(log_target::main, "退出时仍有打印任务未完成，已中止");
  end_child_processes();
  std::ignore = pool.wait_quiet(CLEAN_UP_GRACE);
  remove_dispatch_leftovers();
  exit_process(0);
}

// The print requests' keys are kept beside the configuration file.
std::filesystem::path idempotency_file() { return config_path().parent_path() / IDEMPOTENCY_FILE_NAME; }

}  // namespace

int run_agent() {
  // Before any thread exists, so that every thread inherits them.
  ignore_write_failure_signals();
  hold_end_requests();
  tune_allocator_for_bursts();
  std::size_t descriptors = claim_descriptor_capacity();
  auto runtime = build_runtime();
  if (!runtime) die("Failed building the Runtime", runtime.error().description);
  init_logging();
  AppConfig loaded = load_config();
  std::uint16_t port = loaded.listen_port;
  auto config = std::make_shared<SharedConfig>(std::move(loaded));
  auto tray_shown = std::make_shared<std::atomic<bool>>(false);
  start_tray_thread(config, port, tray_shown);
  log_info(log_target::main, std::string("=== Kiv 小票打印代理 v") + build_info::version + " (" + build_info::tag + ") ===");
  log_info(log_target::main, "监听端口: localhost:" + std::to_string(port));
  prepare_spooler();
  auto stop = std::make_shared<ListenerStop>(ANSWER_GRACE);
  set_agent_end([stop] { stop->request(); });
  watch_for_end_requests();
  start_control();
  // Each worker holds a poller and its wake-ups at rest; connections get only what is left.
  std::size_t in_use = open_descriptor_count();
  std::size_t descriptors_free = descriptors > in_use ? descriptors - in_use : 0;
  ServerRuntime serving{(*runtime)->contexts(), (*runtime)->pool(), service_limits_from_environment(descriptors_free),
                        stop};
  auto served = run_server(std::move(serving), config, port, idempotency_file(), site_trust(tray_shown));
  if (served.error().stopped) finish_agent(*(*runtime)->pool());
  if (served.error().address_in_use)
    die("端口 " + std::to_string(port) + " 已被占用（另一个打印代理正在运行？）", served.error().error.description);
  die(served.error().bind_failed ? "无法绑定端口" : "服务异常退出", served.error().error.description);
}
