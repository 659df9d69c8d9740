// SharedConfig's guards over the fair lock.
#include "async/shared_config.h"

asio::awaitable<SharedConfig::ReadGuard> SharedConfig::read_async() {
  auto hold = co_await lock_.lock_async(FairRwLock::Mode::shared);
  co_return ReadGuard(std::move(hold), &config_);
}

SharedConfig::ReadGuard SharedConfig::read_blocking() {
  return ReadGuard(lock_.lock_blocking(FairRwLock::Mode::shared), &config_);
}

SharedConfig::WriteGuard SharedConfig::write_blocking() {
  return WriteGuard(lock_.lock_blocking(FairRwLock::Mode::exclusive), &config_);
}
