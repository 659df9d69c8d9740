// The running agent's one AppConfig behind a first-come-first-served readers-writer lock.
#pragma once

#include <memory>

#include "base/asio.h"
#include "config/config.h"
#include "async/fair_rw_lock.h"

class SharedConfig {
 public:
  // Read access, released when the guard goes.
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&&) noexcept = default;
    ReadGuard& operator=(ReadGuard&&) noexcept = default;
    const AppConfig& operator*() const { return *config_; }
    const AppConfig* operator->() const { return config_; }

   private:
    friend class SharedConfig;
    ReadGuard(FairRwLock::Hold hold, const AppConfig* config) : hold_(std::move(hold)), config_(config) {}
    FairRwLock::Hold hold_;
    const AppConfig* config_;
  };

  // Write access, released when the guard goes.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&&) noexcept = default;
    WriteGuard& operator=(WriteGuard&&) noexcept = default;
    AppConfig& operator*() const { return *config_; }
    AppConfig* operator->() const { return config_; }

   private:
    friend class SharedConfig;
    WriteGuard(FairRwLock::Hold hold, AppConfig* config) : hold_(std::move(hold)), config_(config) {}
    FairRwLock::Hold hold_;
    AppConfig* config_;
  };

  explicit SharedConfig(AppConfig initial) : config_(std::move(initial)) {}
  SharedConfig(const SharedConfig&) = delete;
  SharedConfig& operator=(const SharedConfig&) = delete;

  // For HTTP handlers: waits without blocking the runtime thread.
  asio::awaitable<ReadGuard> read_async();
  // For the tray side: blocks the calling thread.
  ReadGuard read_blocking();
  WriteGuard write_blocking();

  // How many wait for access, not yet granted (for tests and diagnostics).
  std::size_t waiting() const { return lock_.waiting(); }

 private:
  FairRwLock lock_;
  AppConfig config_;
};
