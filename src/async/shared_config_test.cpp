// The shared settings behind the fair lock: writes seen by later readers of either kind.
#include "async/shared_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(SharedConfig, AsyncReadersSeeWhatTheWriterStored) {
  auto shared = std::make_shared<SharedConfig>(AppConfig{});
  {
    SharedConfig::WriteGuard write = shared->write_blocking();
    write->printer_name = "XP-58";
    SharedConfig::WriteGuard moved = std::move(write);
    moved->paper_width = 48;
  }
  asio::io_context io;
  std::string seen_name;
  std::uint32_t seen_width = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    SharedConfig::ReadGuard read = co_await shared->read_async();
    seen_name = read->printer_name;
    seen_width = (*read).paper_width;
  }, asio::detached);
  io.run();
  EXPECT_EQ(seen_name, "XP-58");
  EXPECT_EQ(seen_width, 48u);
  // Every guard above is gone, so the writer side is free again.
  EXPECT_EQ(shared->read_blocking()->listen_port, 13528);
  EXPECT_EQ(shared->write_blocking()->printer_name, "XP-58");
}

}  // namespace
