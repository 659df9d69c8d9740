// The asynchronous runtime: one io_context run by a thread per logical processor, and the
// elastic pool for blocking work.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "server/blocking_pool.h"

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& io() { return *io_; }
  const std::shared_ptr<BlockingPool>& pool() const { return pool_; }

  friend Result<std::unique_ptr<Runtime>> build_runtime();

 private:
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::shared_ptr<BlockingPool> pool_;
};

// Starts the worker threads; fails when the system refuses a thread.
Result<std::unique_ptr<Runtime>> build_runtime();
