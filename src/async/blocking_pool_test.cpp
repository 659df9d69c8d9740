// The blocking pool: results and exceptions back on the caller's executor, threads on demand.
#include "async/blocking_pool.h"

#include <gtest/gtest.h>

#include "support/eventually.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(BlockingPool, ResultsAndExceptionsComeBackOnTheCallersThread) {
  BlockingPool pool(4);
  asio::io_context io;
  std::thread::id io_thread = std::this_thread::get_id();
  std::thread::id work_thread, resumed_after_value, resumed_after_throw;
  int value = 0;
  std::string caught;
  bool void_ran = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    value = co_await pool.run([&] {
      work_thread = std::this_thread::get_id();
      return 42;
    });
    resumed_after_value = std::this_thread::get_id();
    try {
      co_await pool.run([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    resumed_after_throw = std::this_thread::get_id();
    co_await pool.run([&] { void_ran = true; });
  }, asio::detached);
  io.run();  // returns only once the coroutine is done: pending work keeps it running

  EXPECT_EQ(value, 42);
  EXPECT_NE(work_thread, io_thread);
  EXPECT_EQ(resumed_after_value, io_thread);
  EXPECT_EQ(caught, "boom");
  EXPECT_EQ(resumed_after_throw, io_thread);
  EXPECT_TRUE(void_ran);
}

TEST(BlockingPool, ThreadsAreMadeOnDemandUpToTheCapAndFurtherWorkQueues) {
  BlockingPool pool(2);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> started{0}, finished{0};
  asio::io_context io;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      co_await pool.run([&] {
        ++started;
        open.wait();
      });
      ++finished;
    }, asio::detached);
  }
  std::thread runtime([&] { io.run(); });

  ASSERT_TRUE(eventually([&] { return started == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong third thread
  EXPECT_EQ(started, 2);
  EXPECT_EQ(pool.thread_count(), 2u);

  gate.set_value();
  runtime.join();
  EXPECT_EQ(finished, 3);
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(BlockingPool, AnIdleThreadIsReusedAndEndsAfterItsTimeout) {
  BlockingPool pool(8, std::chrono::milliseconds(100));
  asio::io_context io;
  std::thread::id first, second;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    first = co_await pool.run([] { return std::this_thread::get_id(); });
    second = co_await pool.run([] { return std::this_thread::get_id(); });
  }, asio::detached);
  io.run();
  EXPECT_EQ(first, second);
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
}

}  // namespace
