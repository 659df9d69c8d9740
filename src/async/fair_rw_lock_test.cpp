// Arrival-order admission of the fair lock, for blocking and co_await waiters alike.
#include "async/fair_rw_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace {

using Mode = FairRwLock::Mode;

// Records who got the lock, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> order;
  void add(std::string who) {
    std::lock_guard guard(mutex);
    order.push_back(std::move(who));
  }
  std::vector<std::string> get() {
    std::lock_guard guard(mutex);
    return order;
  }
};

TEST(FairRwLock, WriterQueuedBehindReadersWaitsUntilTheLastOneLeaves) {
  FairRwLock lock;
  FairRwLock::Hold first = lock.lock_blocking(Mode::shared);
  FairRwLock::Hold second = lock.lock_blocking(Mode::shared);
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    FairRwLock::Hold hold = lock.lock_blocking(Mode::exclusive);
    wrote = true;
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));

  first.release();
  // Admission happens inside release, so a wrong grant would already show here.
  EXPECT_EQ(lock.waiting(), 1u);
  EXPECT_FALSE(wrote);

  second.release();
  writer.join();
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(lock.try_lock(Mode::exclusive).has_value());
}

TEST(FairRwLock, ReadersArrivingAfterAWaitingWriterWaitBehindIt) {
  FairRwLock lock;
  Journal journal;
  FairRwLock::Hold early_reader = lock.lock_blocking(Mode::shared);
  std::thread writer([&] {
    FairRwLock::Hold hold = lock.lock_blocking(Mode::exclusive);
    journal.add("writer");
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  std::thread late_reader([&] {
    FairRwLock::Hold hold = lock.lock_blocking(Mode::shared);
    journal.add("late reader");
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  // The lock alone would admit another reader; the queue must not let one barge in.
  EXPECT_FALSE(lock.try_lock(Mode::shared).has_value());

  early_reader.release();
  writer.join();
  late_reader.join();
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"writer", "late reader"}));
}

TEST(FairRwLock, ConsecutiveReadersAtTheHeadAreAdmittedTogether) {
  FairRwLock lock;
  FairRwLock::Hold writer_hold = lock.lock_blocking(Mode::exclusive);
  std::promise<FairRwLock::Hold> reader_a, reader_b;
  std::thread a([&] { reader_a.set_value(lock.lock_blocking(Mode::shared)); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  std::thread b([&] { reader_b.set_value(lock.lock_blocking(Mode::shared)); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  std::thread second_writer([&] { FairRwLock::Hold hold = lock.lock_blocking(Mode::exclusive); });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 3; }));

  writer_hold.release();
  EXPECT_EQ(lock.waiting(), 1u);  // both readers in, the writer behind them still out
  FairRwLock::Hold held_a = reader_a.get_future().get();
  FairRwLock::Hold held_b = reader_b.get_future().get();
  EXPECT_TRUE(held_a.owns() && held_b.owns());
  a.join();
  b.join();
  held_a.release();
  EXPECT_EQ(lock.waiting(), 1u);
  held_b.release();
  second_writer.join();
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(FairRwLock, CoAwaitAndBlockingWaitersShareOneQueue) {
  FairRwLock lock;
  Journal journal;
  asio::io_context io;
  auto busy = asio::make_work_guard(io);
  std::thread runtime([&] { io.run(); });

  FairRwLock::Hold writer_hold = lock.lock_blocking(Mode::exclusive);
  for (std::string name : {"async reader 1", "async reader 2"}) {
    asio::co_spawn(io, [&, name]() -> asio::awaitable<void> {
      FairRwLock::Hold hold = co_await lock.lock_async(Mode::shared);
      journal.add(name);
    }, asio::detached);
  }
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  // The one runtime thread must still be free while both coroutines wait.
  std::promise<void> ran;
  asio::post(io, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  std::thread blocking_writer([&] {
    FairRwLock::Hold hold = lock.lock_blocking(Mode::exclusive);
    journal.add("blocking writer");
  });
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 3; }));

  writer_hold.release();
  blocking_writer.join();
  auto order = journal.get();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], "blocking writer");

  // A co_await writer behind a blocking reader, the other way round.
  FairRwLock::Hold reader_hold = lock.lock_blocking(Mode::shared);
  std::promise<void> async_wrote;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    FairRwLock::Hold hold = co_await lock.lock_async(Mode::exclusive);
    async_wrote.set_value();
  }, asio::detached);
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  reader_hold.release();
  EXPECT_EQ(async_wrote.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  busy.reset();
  runtime.join();
}

TEST(FairRwLock, GrantPostedToAnExecutorThatNeverRunsItIsGivenBack) {
  FairRwLock lock;
  FairRwLock::Hold writer_hold = lock.lock_blocking(Mode::exclusive);
  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(*io, [&]() -> asio::awaitable<void> {
    FairRwLock::Hold hold = co_await lock.lock_async(Mode::shared);
  }, asio::detached);
  io->poll();
  ASSERT_EQ(lock.waiting(), 1u);
  writer_hold.release();  // the grant is now posted to `io`, which is torn down unrun
  io.reset();
  EXPECT_TRUE(lock.try_lock(Mode::exclusive).has_value());
}

}  // namespace
