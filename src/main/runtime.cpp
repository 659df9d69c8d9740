// Building the runtime. The agent never tears it down; the destructor exists for tests.
#include "main/runtime.h"

#include <system_error>

namespace {

constexpr std::size_t MAX_BLOCKING_THREADS = 512;

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

Runtime::~Runtime() {
  if (work_) work_->reset();
  if (io_) io_->stop();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
}

Result<std::unique_ptr<Runtime>> build_runtime() {
  auto runtime = std::make_unique<Runtime>();
  unsigned workers = worker_count();
  try {
    runtime->io_ = std::make_unique<asio::io_context>(static_cast<int>(workers));
    runtime->work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        runtime->io_->get_executor());
    runtime->pool_ = std::make_shared<BlockingPool>(MAX_BLOCKING_THREADS);
    for (unsigned i = 0; i < workers; ++i) runtime->workers_.emplace_back([io = runtime->io_.get()] { io->run(); });
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return runtime;
}
