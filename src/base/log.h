// The logging facility every module writes through; the process installs one sink.
#pragma once

#include <string_view>

enum class LogLevel { Trace, Debug, Info, Warn, Error };

namespace log_target {
inline constexpr std::string_view main = "kiv_print_agent";
inline constexpr std::string_view server = "kiv_print_agent::server";
inline constexpr std::string_view printer = "kiv_print_agent::printer";
inline constexpr std::string_view escpos = "kiv_print_agent::escpos";
inline constexpr std::string_view tray = "kiv_print_agent::tray";
inline constexpr std::string_view config = "kiv_print_agent::config";
}  // namespace log_target

// The log file's name; log_file_path (platform/paths.h) places it, and the tray opens it there.
inline constexpr std::string_view LOG_FILE_NAME = "kiv-print-agent.log";

// Receives every record that passes its filter; must be safe to call from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(LogLevel level) const = 0;
  virtual void write(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Installs `sink` (not owned; it must outlive every later record) and returns the previous one.
// The agent installs once at start-up; tests swap in a capturing sink.
LogSink* set_log_sink(LogSink* sink);

// Emits one record; dropped when no sink is installed or the sink filters it out.
void log_record(LogLevel level, std::string_view target, std::string_view message);

inline void log_info(std::string_view target, std::string_view message) {
  log_record(LogLevel::Info, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  log_record(LogLevel::Warn, target, message);
}
inline void log_error(std::string_view target, std::string_view message) {
  log_record(LogLevel::Error, target, message);
}
