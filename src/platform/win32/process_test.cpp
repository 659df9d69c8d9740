// The win32 layer against real child processes: quoting, full pipes, exit codes, the error
// text, the temporary folder and shared appends from two processes.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/console_text.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/win32/win32.h"
#include "support/scoped_environment.h"

namespace {

std::string helper(const std::string& name) { return std::string(KIV_BIN_DIR) + "/" + name + ".exe"; }

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

TEST(Win32Process, ArgumentsRoundTripThroughTheCommandLine) {
  const std::vector<std::string> args = {"plain", "two words", "", "tab\there", "quote\"d", "back\\slash",
                                         "trailing\\", "spaced trailing\\", "a\\\"b", "\\\\server\\share\\",
                                         "收银 小票", "-Command", "Get-Printer | Select-Object"};
  auto run = run_captured({helper("kiv-test-echo-args"), args});
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(split_nul(run->out), args);
}

TEST(Win32Process, AVerbatimLastArgumentIsSplitByTheChildItself) {
  auto run = run_captured({helper("kiv-test-echo-args"), {"/C", "copy /b \"a b.bin\" \"\\\\localhost\\P 1\""}, true});
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(split_nul(run->out),
            (std::vector<std::string>{"/C", "copy", "/b", "a b.bin", "\\\\localhost\\P 1"}));
}

TEST(Win32Process, BothPipesReadInFullWhileTheChildRuns) {
  auto run = run_captured({helper("kiv-test-fill-pipes"), {"1048576", "1048576", "3"}});
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, std::string(1 << 20, 'o'));
  EXPECT_EQ(run->err, std::string(1 << 20, 'e'));
}

TEST(Win32Process, ExitCodesAndTheUnknownProgram) {
  EXPECT_EQ(run_and_wait({helper("kiv-test-fill-pipes"), {"0", "0", "7"}}).value_or(-1), 7);
  EXPECT_EQ(run_captured({helper("kiv-test-fill-pipes"), {"0", "0", "0"}}).value().exit_code, 0);
  for (const auto& failed : {run_captured({"kiv-no-such-program", {}}).error(),
                             run_and_wait({"kiv-no-such-program", {}}).error()}) {
    // The system's own words differ between Windows and wine; the shape does not.
    EXPECT_TRUE(std::regex_match(failed.description, std::regex(R"([^\r\n]*\S \(os error 2\))")))
        << failed.description;
  }
}

TEST(Win32Process, ProgramsAreFoundOnPathByName) {
  auto run = [] {
    ScopedEnvironment saved{"PATH"};
    set_environment_variable("PATH", "C:\\no-such-folder;" + std::string(KIV_BIN_DIR) + ";" +
                                         environment_variable("PATH").value_or(""));
    return run_captured({"kiv-test-echo-args", {"x"}});
  }();
  ASSERT_TRUE(run) << run.error().description;
  EXPECT_EQ(split_nul(run->out), std::vector<std::string>{"x"});
}

// The stand-in powershell.exe, told to hang, starts a copy of itself that holds the output
// pipes: only ending the whole job lets the reads finish.
TEST(Win32Process, TimeLimitEndsTheChildAndWhatItStarted) {
  using namespace std::chrono;
  {
    ScopedEnvironment hang_told({"KIV_FAKE_HANG"});
    set_environment_variable("KIV_FAKE_HANG", "list");
    for (bool captured : {true, false}) {
      Command hang{std::string(KIV_BIN_DIR) + "/fakes/powershell.exe",
                   {"-NoProfile", "-Command", "Get-Printer | Select-Object -ExpandProperty Name"}, false,
                   milliseconds(500)};
      const auto started = steady_clock::now();
      const RunFailure failure = captured ? run_captured(hang).error() : run_and_wait(hang).error();
      const auto took = duration_cast<milliseconds>(steady_clock::now() - started).count();
      EXPECT_TRUE(failure.timed_out) << failure.description;
      EXPECT_GE(took, 500);
      EXPECT_LT(took, 10000);
    }
  }
  auto quick = run_captured({helper("kiv-test-fill-pipes"), {"3", "0", "0"}, false, milliseconds(20000)});
  ASSERT_TRUE(quick) << quick.error().description;
  EXPECT_EQ(quick->out, "ooo");
}

TEST(Win32ConsoleText, CodePage936AndItsGaps) {
  EXPECT_EQ(code_page_to_utf8("Name  \r\n\xD0\xA1\xC6\xB1\xBB\xFA", 936), "Name  \r\n小票机");
  EXPECT_EQ(code_page_to_utf8("", 936), "");
  // A lead byte without its second byte has no character.
  EXPECT_EQ(code_page_to_utf8("A\xD0", 936).substr(0, 1), "A");
  EXPECT_NE(code_page_to_utf8("A\xD0", 936), "A\xD0");
  // The console's own code page: whatever it is, ASCII passes unchanged.
  EXPECT_EQ(console_text_to_utf8("XP-58\r\n"), "XP-58\r\n");
}

TEST(Win32Paths, TemporaryFolderIsAnExistingAbsoluteFolder) {
  const auto dir = temp_dir();
  EXPECT_TRUE(dir.is_absolute()) << dir.string();
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir.string();
  EXPECT_TRUE(executable_path().value().is_absolute());
  EXPECT_TRUE(user_config_dir().value().is_absolute());
}

TEST(Win32File, TwoProcessesAppendingKeepEveryLineWhole) {
  const auto path = temp_dir() / ("kiv_append_test_" + std::to_string(current_process_id()) + ".log");
  remove_file_quietly(path);
  const std::string file = path.string();
  constexpr int COUNT = 10000;
  RunResult<CapturedRun> runs[2];
  std::thread other([&] { runs[1] = run_captured({helper("kiv-test-append-log"), {file, "10000", "B"}}); });
  runs[0] = run_captured({helper("kiv-test-append-log"), {file, "10000", "A"}});
  other.join();
  for (const auto& run : runs) ASSERT_TRUE(run && run->exit_code == 0);
  std::ifstream in(path, std::ios::binary);
  std::set<std::string> seen;
  std::string line;
  const std::regex whole("[AB] [0-9]+ x{60}");
  int damaged = 0;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, whole)) ++damaged;
    seen.insert(line.substr(0, line.find(" x")));
  }
  in.close();
  remove_file_quietly(path);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(seen.size(), 2u * COUNT);
}

}  // namespace
