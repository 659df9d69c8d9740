// The process-wide sink pointer behind log_record.
#include "base/log.h"

#include <atomic>

namespace {
std::atomic<LogSink*> g_sink{nullptr};
}

LogSink* set_log_sink(LogSink* sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  LogSink* sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr && sink->enabled(level)) sink->write(level, target, message);
}
