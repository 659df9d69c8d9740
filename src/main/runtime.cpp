// Building the runtime. A context per thread keeps each connection on one thread, so its
// work never waits for a hand-over between threads. The agent never tears the runtime down;
// the destructor exists for tests.
#include "main/runtime.h"

#include <string>

#include "base/exception_text.h"
#include "base/log.h"
#include "http/transport.h"

namespace {

constexpr std::size_t MAX_BLOCKING_THREADS = 512;

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

void serve_until_stopped(asio::io_context& io) {
  for (;;) {
    // A handler that throws must not end the agent: the context runs on from the next one.
    try {
      io.run();
      return;
    } catch (...) {
      log_error(log_target::server, std::string(CONNECTION_FAULT) + describe_exception(std::current_exception()));
    }
  }
}

Runtime::~Runtime() {
  guards_.clear();
  for (auto& context : contexts_) context->stop();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
}

std::vector<asio::io_context*> Runtime::contexts() const {
  std::vector<asio::io_context*> out;
  for (const auto& context : contexts_) out.push_back(context.get());
  return out;
}

Result<std::unique_ptr<Runtime>> build_runtime() {
  auto runtime = std::make_unique<Runtime>();
  try {
    runtime->pool_ = std::make_shared<BlockingPool>(MAX_BLOCKING_THREADS);
    for (unsigned i = 0; i < worker_count(); ++i) {
      auto& context = runtime->contexts_.emplace_back(std::make_unique<asio::io_context>(1));
      // A context makes its poller (on Linux three descriptors) with its first timer or socket.
      // Made now, what each worker holds at rest is open before start-up counts the
      // descriptors left for connections, and a limit too low for the workers fails here.
      asio::steady_timer first_timer(*context);
      runtime->guards_.emplace_back(context->get_executor());
      runtime->workers_.emplace_back([io = context.get()] { serve_until_stopped(*io); });
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return runtime;
}
