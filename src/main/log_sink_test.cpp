// The log line layout and the two sinks' filters, colours and failure note.
#include "main/log_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;

// gtest's own regular expressions are POSIX ones on Linux but a small subset on Windows.
MATCHER_P(MatchesRegex, pattern, "matches " + std::string(pattern)) {
  return std::regex_match(std::string(arg), std::regex(pattern));
}
using ::testing::Not;

sys_time<nanoseconds> at(year_month_day date, nanoseconds since_midnight) {
  return sys_days{date} + since_midnight;
}

TEST(LogLine, LayoutAtAFixedTime) {
  auto when = at(2026y / May / 1, 8h + 30min + 5s + 250us);
  struct Case {
    LogLevel level;
    const char* line;
  };
  const Case cases[] = {
      {LogLevel::Trace, "2026-05-01T08:30:05.000250Z TRACE kiv_print_agent: 监听端口: localhost:13528\n"},
      {LogLevel::Debug, "2026-05-01T08:30:05.000250Z DEBUG kiv_print_agent: 监听端口: localhost:13528\n"},
      {LogLevel::Info, "2026-05-01T08:30:05.000250Z  INFO kiv_print_agent: 监听端口: localhost:13528\n"},
      {LogLevel::Warn, "2026-05-01T08:30:05.000250Z  WARN kiv_print_agent: 监听端口: localhost:13528\n"},
      {LogLevel::Error, "2026-05-01T08:30:05.000250Z ERROR kiv_print_agent: 监听端口: localhost:13528\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_log_line(time_point_cast<system_clock::duration>(when), c.level, "kiv_print_agent",
                              "监听端口: localhost:13528"),
              c.line);
}

TEST(LogLine, TimeIsTruncatedToMicrosecondsAndZeroPadded) {
  struct Case {
    sys_time<nanoseconds> time;
    const char* stamp;
  };
  const Case cases[] = {
      {at(2026y / December / 31, 23h + 59min + 59s + 999999999ns), "2026-12-31T23:59:59.999999Z"},
      {at(2000y / January / 1, 0ns), "2000-01-01T00:00:00.000000Z"},
      {at(2024y / February / 29, 7h + 3min + 9s + 1us), "2024-02-29T07:03:09.000001Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_log_line(time_point_cast<system_clock::duration>(c.time), LogLevel::Info, "t", "m"),
              std::string(c.stamp) + "  INFO t: m\n");
}

TEST(LogLine, MultiLineMessageIsKeptAsItIsWithOneEndingLineFeed) {
  auto line = format_log_line(system_clock::time_point{}, LogLevel::Error, "kiv_print_agent::server",
                              "→ 打印失败: first\r\nsecond\n\tthird");
  EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z ERROR kiv_print_agent::server: → 打印失败: first\r\nsecond\n\tthird\n");
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("kiv_log_test_" + std::to_string(current_process_id()) + ".log");
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  fs::path path_;
};

TEST_F(LogFile, AppendsInfoAndAboveAndDropsTheRest) {
  write_whole_file(path_, "earlier run\n").value();
  auto sink = make_file_sink(open_append_shared(path_).value());
  LogSink* previous = set_log_sink(sink.get());
  log_record(LogLevel::Trace, "kiv_print_agent", "trace");
  log_record(LogLevel::Debug, "hyper", "debug of a component");
  log_info("kiv_print_agent", "info");
  log_warn("kiv_print_agent::config", "warn");
  log_error("kiv_print_agent::server", "error\nsecond line");
  set_log_sink(previous);

  std::string text = read_regular_file(path_, 1 << 16).value();
  EXPECT_THAT(text, MatchesRegex("earlier run\n"
                                 "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z  INFO kiv_print_agent: info\n"
                                 "[^\n]*Z  WARN kiv_print_agent::config: warn\n"
                                 "[^\n]*Z ERROR kiv_print_agent::server: error\nsecond line\n"));
}

TEST(FileSink, AFailedWriteIsNotedOnStandardErrorAndLoggingGoesOn) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs a device that refuses writes";
  auto sink = make_file_sink(open_append_shared("/dev/full").value());
  ::testing::internal::CaptureStderr();
  sink->write(LogLevel::Error, "kiv_print_agent", "lost");
  sink->write(LogLevel::Error, "kiv_print_agent", "lost too");
  std::string noted = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(noted, MatchesRegex("kiv-print-agent: a log record was lost: [^\n]+\n"
                                  "kiv-print-agent: a log record was lost: [^\n]+\n"));
}

TEST(ConsoleSink, ColourUnlessToldOtherwiseAndItsOwnLevel) {
  ::testing::internal::CaptureStderr();
  make_console_sink(false, LogLevel::Debug)->write(LogLevel::Debug, "t", "plain");
  make_console_sink(true, LogLevel::Info)->write(LogLevel::Warn, "t", "coloured");
  make_console_sink(true, LogLevel::Info)->write(LogLevel::Debug, "t", "dropped");
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("[^\x1b\n]*Z DEBUG t: plain\n"
                                "\x1b\\[2m[^\n]*Z\x1b\\[0m \x1b\\[33m WARN\x1b\\[0m \x1b\\[2mt:\x1b\\[0m coloured\n"));
  EXPECT_THAT(out, Not(HasSubstr("dropped")));
}

TEST(ConsoleSink, LevelFromTheEnvironmentValue) {
  struct Case {
    const char* value;
    LogLevel level;
  };
  const Case cases[] = {{nullptr, LogLevel::Info}, {"", LogLevel::Info},       {"debug", LogLevel::Debug},
                        {"TRACE", LogLevel::Trace}, {"Warn", LogLevel::Warn}, {"error", LogLevel::Error},
                        {"loud", LogLevel::Info}};
  for (const Case& c : cases) EXPECT_EQ(console_level_from(c.value), c.level) << (c.value ? c.value : "(unset)");
}

}  // namespace
