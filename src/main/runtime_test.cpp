// A worker thread of the runtime outlives a handler that throws.
#include "main/runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.h"

namespace {

TEST(Runtime, AHandlerThatThrowsIsLoggedAndTheWorkerServesOn) {
  asio::io_context io;
  ScopedLogCapture log;
  bool later_ran = false;
  asio::post(io, [] { throw std::runtime_error("socket close failed"); });
  asio::post(io, [&later_ran] { later_ran = true; });
  std::thread worker([&io] { serve_until_stopped(io); });
  worker.join();  // run() returns once the handlers are done
  EXPECT_TRUE(later_ran);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "连接异常: socket close failed");
  EXPECT_EQ(log.records()[0].level, LogLevel::Error);
}

}  // namespace
