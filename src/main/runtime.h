// The asynchronous runtime: an io_context per logical processor, each run by a thread of its
// own, and the elastic pool for blocking work.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "async/blocking_pool.h"

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // One context per worker thread; a connection lives on one of them from start to end.
  std::vector<asio::io_context*> contexts() const;
  const std::shared_ptr<BlockingPool>& pool() const { return pool_; }

  friend Result<std::unique_ptr<Runtime>> build_runtime();

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> workers_;
  std::shared_ptr<BlockingPool> pool_;
};

// Runs `io` until it is stopped; an exception out of a handler is logged as ERROR
// "连接异常: ..." and the context goes on with the next handler.
void serve_until_stopped(asio::io_context& io);

// Starts the worker threads; fails when the system refuses a thread.
Result<std::unique_ptr<Runtime>> build_runtime();
