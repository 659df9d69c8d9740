// The log sinks: the append-shared file beside the executable or in the user's folders, or
// standard error when no file opens.
#include "main/log_sink.h"

#include "base/utc_time.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/ascii.h"
#include "platform/console_text.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace {

constexpr std::array<std::string_view, 5> LEVEL_FIELDS = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
// Colours as terminals commonly show levels: purple, blue, green, yellow, red.
constexpr std::array<std::string_view, 5> LEVEL_COLOURS = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

std::size_t level_index(LogLevel level) { return static_cast<std::size_t>(level); }

// 2026-05-01T08:30:05.000250Z: UTC, the fraction truncated to microseconds.
std::string format_time(std::chrono::system_clock::time_point time) { return format_utc_time(time, 6); }

std::string format_coloured_line(std::chrono::system_clock::time_point time, LogLevel level,
                                 std::string_view target, std::string_view message) {
  std::string out;
  out.reserve(64 + target.size() + message.size());
  out.append(DIM).append(format_time(time)).append(RESET).append(" ");
  out.append(LEVEL_COLOURS[level_index(level)]).append(LEVEL_FIELDS[level_index(level)]).append(RESET).append(" ");
  out.append(DIM).append(target).append(":").append(RESET).append(" ");
  out.append(message).append("\n");
  return out;
}

void note_on_stderr(std::string_view what) {
  std::string line = "kiv-print-agent: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

class FileSink final : public LogSink {
 public:
  FileSink(AppendFile file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  bool enabled(LogLevel level) const override { return level >= LogLevel::Info; }
  void write(LogLevel level, std::string_view target, std::string_view message) override {
    if (!enabled(level)) return;
    std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
    Result<std::size_t> written;
    {
      std::lock_guard guard(mutex_);
      follow_the_name();
      // A record that does not fit whole is taken out again. Only when that failed too does the
      // file end inside a line, and this record then starts a line of its own.
      if (torn_) line.insert(line.begin(), '\n');
      written = file_.append_record(line);
      if (written) torn_ = *written < line.size();
    }
    if (!written) note_on_stderr("a log record was lost: " + written.error().description);
    else if (*written < line.size()) note_on_stderr("a log record was cut short (disk full?)");
  }

 private:
  // A deleted or replaced log would swallow every record from then on; open the name again.
  void follow_the_name() {
    if (path_.empty() || file_.is_named_by(path_)) return;
    if (auto reopened = open_append_shared(path_)) {
      file_ = std::move(*reopened);
      torn_ = false;
    }
  }

  std::mutex mutex_;
  AppendFile file_;
  std::filesystem::path path_;
  bool torn_ = false;
};

class ConsoleSink final : public LogSink {
 public:
  ConsoleSink(bool colour, LogLevel min_level) : colour_(colour), min_level_(min_level) {}
  bool enabled(LogLevel level) const override { return level >= min_level_; }
  void write(LogLevel level, std::string_view target, std::string_view message) override {
    if (!enabled(level)) return;
    auto now = std::chrono::system_clock::now();
    std::string line = colour_ ? format_coloured_line(now, level, target, message)
                               : format_log_line(now, level, target, message);
    std::lock_guard guard(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
  bool colour_;
  LogLevel min_level_;
};

LogLevel console_level_from_environment() {
  auto filter = environment_variable(LOG_FILTER_VARIABLE);
  return console_level_from(filter ? filter->c_str() : nullptr);
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message) {
  std::string out = format_time(time);
  out.reserve(out.size() + 10 + target.size() + message.size());
  out.append(" ").append(LEVEL_FIELDS[level_index(level)]).append(" ");
  out.append(target).append(": ").append(message).append("\n");
  return out;
}

std::unique_ptr<LogSink> make_file_sink(AppendFile file, std::filesystem::path path) {
  return std::make_unique<FileSink>(std::move(file), std::move(path));
}

std::unique_ptr<LogSink> make_console_sink(bool colour, LogLevel min_level) {
  return std::make_unique<ConsoleSink>(colour, min_level);
}

LogLevel console_level_from(const char* value) {
  if (value == nullptr) return LogLevel::Info;
  const std::string name = ascii_lower(std::string_view(value));
  constexpr std::array<std::string_view, 5> NAMES = {"trace", "debug", "info", "warn", "error"};
  for (std::size_t i = 0; i < NAMES.size(); ++i)
    if (name == NAMES[i]) return static_cast<LogLevel>(i);
  return LogLevel::Info;
}

namespace {

std::filesystem::path active_log;

// Beside the program: the log's first place, which needs no word when it is used.
std::filesystem::path log_beside_program() {
  auto executable = executable_path();
  if (!executable || !executable->has_parent_path()) return std::filesystem::path(LOG_FILE_NAME);
  return executable->parent_path() / LOG_FILE_NAME;
}

}  // namespace

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<std::filesystem::path> places = log_file_places();
    LogSink* sink = nullptr;
    // Deliberately never freed: detached threads may log until the process ends.
    for (const auto& place : places) {
      make_log_folder(place);
      if (auto file = open_append_shared(place)) {
        sink = make_file_sink(std::move(*file), place).release();
        active_log = place;
        break;
      }
    }
    const std::string beside = path_to_utf8(log_beside_program());
    if (sink == nullptr) {
      // Colours only where a person reads them, never into a file or a pipe.
      const bool colour = standard_error_is_terminal() && !environment_setting({"NO_COLOR"});
      sink = make_console_sink(colour, console_level_from_environment()).release();
      note_on_stderr("no log file could be opened (" + beside + " nor the user's folders): records go to standard error");
    } else if (active_log != log_beside_program()) {
      note_on_stderr("the log is at " + path_to_utf8(active_log) + ", since " + beside + " cannot be written");
    }
    set_log_sink(sink);
  });
}

std::filesystem::path active_log_file() { return active_log.empty() ? log_file_path() : active_log; }
