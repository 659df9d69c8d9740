// A sink for tests: records every record while it is installed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

struct CapturedRecord {
  LogLevel level;
  std::string target;
  std::string message;
};

class ScopedLogCapture : public LogSink {
 public:
  ScopedLogCapture() : previous_(set_log_sink(this)) {}
  ~ScopedLogCapture() override { set_log_sink(previous_); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  bool enabled(LogLevel) const override { return true; }
  void write(LogLevel level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& record : records_) out.push_back(record.message);
    return out;
  }

 private:
  LogSink* previous_;
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};
