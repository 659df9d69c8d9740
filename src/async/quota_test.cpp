// Quota: shares, waiting in turn, patience and the bounded queue.
#include "async/quota.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Quota, LeasesGiveBackWhenTheyEnd) {
  Quota quota(10);
  {
    QuotaLease a = quota.try_take(6);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(quota.try_take(5).size(), 0u);
    EXPECT_TRUE(a.try_grow(4));
    EXPECT_FALSE(a.try_grow(1));
    EXPECT_EQ(quota.in_use(), 10u);
  }
  EXPECT_EQ(quota.in_use(), 0u);
}

TEST(Quota, BlockingTakersWaitForAShareOrTheirPatience) {
  Quota quota(10);
  QuotaLease held = quota.try_take(10);
  EXPECT_EQ(quota.take_blocking(5, 50ms).size(), 0u);  // nobody gives back in time
  EXPECT_EQ(quota.take_blocking(11, 1s).size(), 0u);   // more than there is: at once
  std::thread giver([&] {
    std::this_thread::sleep_for(50ms);
    held.reset();
  });
  EXPECT_EQ(quota.take_blocking(5, 5s).size(), 5u);
  giver.join();
}

TEST(Quota, AsyncTakersAreServedInTurnAndTheQueueIsBounded) {
  Quota quota(1, 2);
  asio::io_context io;
  std::vector<int> order;
  QuotaLease held = quota.try_take(1);
  auto taker = [&](int id) -> asio::awaitable<void> {
    QuotaLease lease = co_await quota.take(1, 5s);
    if (lease.size() == 0) {
      order.push_back(-id);
      co_return;
    }
    order.push_back(id);
    asio::steady_timer pause(io, 10ms);
    co_await pause.async_wait(asio::use_awaitable);
  };
  for (int id = 1; id <= 3; ++id) asio::co_spawn(io, taker(id), asio::detached);
  asio::steady_timer release(io, 30ms);
  release.async_wait([&](auto) { held.reset(); });
  io.run();
  EXPECT_EQ(order, (std::vector<int>{-3, 1, 2}));  // the third found the queue full
}

}  // namespace
