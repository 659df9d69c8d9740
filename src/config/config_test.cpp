// The settings file: where it lies, which files are accepted, and the exact form written.
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/log_capture.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "support/scoped_environment.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Points the settings folder at a fresh temporary folder for the test's length.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_.emplace({"XDG_CONFIG_HOME", "HOME"});
    root_ = fs::temp_directory_path() /
            ("kiv_config_test_" + std::to_string(current_process_id()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    set_environment_variable("XDG_CONFIG_HOME", root_.string());
    // Windows asks the shell for the roaming folder, which no variable moves; the file's
    // rules are the same there, and the user's own settings must not be touched.
    if (config_path() != file()) GTEST_SKIP() << "the settings folder is not set by the environment here";
  }
  void TearDown() override {
    saved_.reset();
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "KivPrintAgent" / "config.toml"; }
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    ASSERT_TRUE(write_whole_file(file(), text).has_value());
  }

  fs::path root_;
  std::optional<ScopedEnvironment> saved_;
};

void expect_defaults(const AppConfig& config) {
  EXPECT_EQ(config.printer_name, "");
  EXPECT_EQ(config.listen_port, 13528);
  EXPECT_EQ(config.paper_width, 32u);
  EXPECT_FALSE(config.auto_start);
}

TEST_F(ConfigFile, PathIsUnderTheConfigFolderElseUnderTheCurrentDirectory) {
  EXPECT_EQ(config_path(), file());
  unset_environment_variable("XDG_CONFIG_HOME");
  unset_environment_variable("HOME");
  EXPECT_EQ(config_path(), fs::path(".") / "KivPrintAgent" / "config.toml");
}

TEST_F(ConfigFile, NoFileGivesDefaultsSilentlyAndCreatesNothing) {
  ScopedLogCapture log;
  expect_defaults(load_config());
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

constexpr const char* VALID = "printer_name = \"XP-58\"\nlisten_port = 9100\npaper_width = 48\nauto_start = true\n";

TEST_F(ConfigFile, AcceptedFilesGiveTheirValues) {
  struct Case {
    const char* what;
    std::string text;
    AppConfig expected;
  };
  const Case cases[] = {
      {"the written form", VALID, {"XP-58", 9100, 48, true}},
      {"another order", "auto_start = true\npaper_width = 48\nlisten_port = 9100\nprinter_name = \"XP-58\"\n",
       {"XP-58", 9100, 48, true}},
      {"extra keys and tables, the same names inside a table",
       "# note\ncolour = \"blue\"\n" + std::string(VALID) +
           "[printer]\nlisten_port = 1\nprinter_name = \"other\"\n[[jobs]]\nid = 1\n",
       {"XP-58", 9100, 48, true}},
      {"range ends", "printer_name = ''\nlisten_port = 65535\npaper_width = 4294967295\nauto_start = false\n",
       {"", 65535, 4294967295u, false}},
      {"zeros, CRLF lines, literal string",
       "printer_name = 'C:\\x'\r\nlisten_port = 0\r\npaper_width = 0\r\nauto_start = false\r\n", {"C:\\x", 0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    ScopedLogCapture log;
    AppConfig config = load_config();
    EXPECT_EQ(config.printer_name, c.expected.printer_name);
    EXPECT_EQ(config.listen_port, c.expected.listen_port);
    EXPECT_EQ(config.paper_width, c.expected.paper_width);
    EXPECT_EQ(config.auto_start, c.expected.auto_start);
    EXPECT_TRUE(log.records().empty());
  }
}

std::string without_line(std::string_view key) {
  std::string text = VALID;
  auto start = text.find(std::string(key) + " =");
  return text.erase(start, text.find('\n', start) - start + 1);
}

TEST_F(ConfigFile, RefusedFilesGiveDefaultsAndOneWarning) {
  struct Case {
    const char* what;
    std::string text;
    const char* reading;  // which of the two warnings
    const char* detail;   // a part the description must hold
  };
  const std::string READ = "配置读取失败: ", PARSE = "配置解析失败: ";
  const Case cases[] = {
      {"empty file", "", "parse", "printer_name"},
      {"printer_name missing", without_line("printer_name"), "parse", "printer_name"},
      {"listen_port missing", without_line("listen_port"), "parse", "listen_port"},
      {"paper_width missing", without_line("paper_width"), "parse", "paper_width"},
      {"auto_start missing", without_line("auto_start"), "parse", "auto_start"},
      {"key case differs", "Listen_Port = 1\n" + without_line("listen_port"), "parse", "listen_port"},
      {"key twice", std::string(VALID) + "listen_port = 9100\n", "parse", "listen_port"},
      {"port 70000", without_line("listen_port") + "listen_port = 70000\n", "parse", "70000"},
      {"port -1", without_line("listen_port") + "listen_port = -1\n", "parse", "-1"},
      {"port as a string", without_line("listen_port") + "listen_port = \"13528\"\n", "parse", "listen_port"},
      {"width above 32 bits", without_line("paper_width") + "paper_width = 4294967296\n", "parse", "paper_width"},
      {"width as a float", without_line("paper_width") + "paper_width = 32.0\n", "parse", "paper_width"},
      {"name as an integer", without_line("printer_name") + "printer_name = 5\n", "parse", "printer_name"},
      {"auto_start as a string", without_line("auto_start") + "auto_start = \"true\"\n", "parse", "auto_start"},
      {"not TOML", "printer_name = \n", "parse", "line 1"},
      {"invalid UTF-8", "printer_name = \"\xC3\x28\"\nlisten_port = 1\npaper_width = 1\nauto_start = true\n", "read",
       "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    ScopedLogCapture log;
    expect_defaults(load_config());
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warn);
    EXPECT_EQ(records[0].target, "kiv_print_agent::config");
    EXPECT_THAT(records[0].message, StartsWith(std::string(c.reading) == "read" ? READ : PARSE));
    EXPECT_THAT(records[0].message, HasSubstr(c.detail));
    EXPECT_THAT(records[0].message, ::testing::EndsWith(", 使用默认配置"));
  }
}

TEST_F(ConfigFile, UnreadablePathGivesTheReadWarning) {
  fs::create_directories(file());  // a folder where the file should be
  ScopedLogCapture log;
  expect_defaults(load_config());
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_THAT(log.messages()[0], StartsWith("配置读取失败: "));
}

TEST_F(ConfigFile, SaveCreatesTheFolderAndWritesExactlyFourLines) {
  ASSERT_TRUE(save_config(AppConfig{}).has_value());
  EXPECT_EQ(read_regular_file(file(), 4096).value(),
            "printer_name = \"\"\nlisten_port = 13528\npaper_width = 32\nauto_start = false\n");

  // Replaces a longer file whole, in the fixed key order.
  write(std::string(VALID) + "extra = \"a long line that must not survive the next save\"\n");
  ASSERT_TRUE(save_config(AppConfig{"a\"b\\c", 1, 2, true}).has_value());
  EXPECT_EQ(read_regular_file(file(), 4096).value(),
            "printer_name = \"a\\\"b\\\\c\"\nlisten_port = 1\npaper_width = 2\nauto_start = true\n");
}

TEST_F(ConfigFile, AwkwardNamesSurviveSaveAndLoad) {
  const std::string names[] = {
      "say \"hi\"", "\\\\server\\receipt", "trailing\\", "\"", "热敏打印机 XP-58（二楼）", "tab\there\nnew line\r",
      std::string("nul\0byte\x01\x1f\x7f", 11), "''' and \"\"\"", "\\u0041 stays text",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(save_config(AppConfig{name, 13528, 32, false}).has_value());
    ScopedLogCapture log;
    EXPECT_EQ(load_config().printer_name, name);
    EXPECT_TRUE(log.records().empty());
  }
}

TEST_F(ConfigFile, SaveRefusesANameTheNextStartCouldNotRead) {
  ASSERT_TRUE(save_config(AppConfig{"kept", 1, 2, true}).has_value());
  EXPECT_FALSE(save_config(AppConfig{"bad \xFF name", 1, 2, true}).has_value());
  EXPECT_EQ(load_config().printer_name, "kept");
}

TEST_F(ConfigFile, SaveReportsAFolderThatCannotBeMade) {
  write_whole_file(root_ / "KivPrintAgent", "a file in the folder's place").value();
  auto saved = save_config(AppConfig{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().description.empty());
}

}  // namespace
