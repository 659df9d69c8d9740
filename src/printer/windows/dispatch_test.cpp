// The three Windows delivery steps over fake processes and files: arguments, fallbacks,
// WARN records and the removal of temporary files.
#include "printer/windows/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "support/fake_console.h"
#include "support/log_capture.h"
#include "platform/process.h"
#include "printer/windows/raw_print_script.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string TEMP = "C:\\Users\\kasse\\AppData\\Local\\Temp\\";
const std::string SHARE = "\\\\localhost\\XP-58";
const std::string SERVICE_GONE = "The network path was not found. (os error 53)";
const std::string DISK_FULL = "There is not enough space on the disk. (os error 112)";
const CommandLimits LIMITS{std::chrono::milliseconds(1234), std::chrono::milliseconds(5678)};
const Bytes DATA = {0x1B, 0x40, 0x00, 0xFF, 'o', 'k', 0x1D, 0x56, 0x42, 0x10};

// Files and processes of a pretend Windows machine; every effect is recorded in order.
struct FakeMachine {
  std::map<std::string, Bytes> files;
  std::set<std::string> unwritable;  // paths, or prefixes of them, whose write fails
  Result<CapturedRun> powershell = CapturedRun{0, "", ""};
  Result<int> cmd = 0;
  std::vector<std::string> events;
  std::vector<Command> commands;
  std::function<void()> while_running = nullptr;  // what happens while a child runs

  bool refuses(const std::string& path) const {
    for (const auto& p : unwritable)
      if (path.rfind(p, 0) == 0) return true;
    return false;
  }

  FileOps file_ops() {
    return {[](const std::string& name) { return TEMP + name; },
            [this](const std::string& path, const Bytes& data) -> Result<> {
              events.push_back("write " + path);
              if (refuses(path)) return fail(path.rfind("\\\\", 0) == 0 ? SERVICE_GONE : DISK_FULL);
              files[path] = data;
              return {};
            },
            [this](const std::string& path) {
              events.push_back("remove " + path);
              files.erase(path);
            }};
  }

  CommandRunner runner() {
    return {[this](const Command& c) -> Result<CapturedRun> {
              record(c);
              return powershell;
            },
            [this](const Command& c) -> Result<int> {
              record(c);
              return cmd;
            },
            fake_code_page_936, LIMITS};
  }

  void record(const Command& c) {
    events.push_back("run " + c.program);
    commands.push_back(c);
    // What the child would read: the temporary file must hold the whole job meanwhile.
    for (const auto& [path, data] : files) {
      if (path.rfind(TEMP, 0) == 0) {
        EXPECT_EQ(data, DATA) << path;
      }
    }
    if (while_running) while_running();
  }

  PrintOutcome send(const std::string& name) {
    return send_raw_via_commands(name, DATA, runner(), file_ops());
  }

  std::vector<std::string> temporary_files_left() const {
    std::vector<std::string> left;
    for (const auto& [path, data] : files)
      if (path.rfind(TEMP, 0) == 0) left.push_back(path);
    return left;
  }
};

std::vector<std::string> warnings(const ScopedLogCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records())
    if (r.level == LogLevel::Warn && r.target == "kiv_print_agent::printer") out.push_back(r.message);
  return out;
}

std::string spool_path_of(const FakeMachine& m) { return m.events.at(0).substr(6); }

// TEMP + prefix + "<this process id>_<digits>.bin"
bool is_dispatch_file(const std::string& path, const std::string& prefix) {
  const std::string head = TEMP + prefix + std::to_string(current_process_id()) + "_";
  if (path.rfind(head, 0) != 0 || !path.ends_with(".bin")) return false;
  const std::string number = path.substr(head.size(), path.size() - head.size() - 4);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

TEST(WindowsDispatch, SpoolerStepRunsTheScriptOnTheSpoolFile) {
  ScopedLogCapture log;
  FakeMachine m;
  const std::string name = "Bob's ‘XP-58’";
  auto outcome = m.send(name);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.text, "ok (spooler)");

  const std::string spool = spool_path_of(m);
  EXPECT_TRUE(is_dispatch_file(spool, "kiv_rcpt_spool_")) << spool;
  EXPECT_THAT(m.events, ElementsAre("write " + spool, "run powershell", "remove " + spool));
  ASSERT_EQ(m.commands.size(), 1u);
  EXPECT_THAT(m.commands[0].args, ElementsAre("-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                              build_raw_print_script(spool, name)));
  EXPECT_THAT(m.commands[0].args[4], HasSubstr("SendRaw('Bob''s ‘‘XP-58’’', $bytes)"));
  EXPECT_FALSE(m.commands[0].last_arg_verbatim);
  EXPECT_EQ(m.commands[0].time_limit, LIMITS.dispatch);
  EXPECT_THAT(warnings(log), IsEmpty());
}

TEST(WindowsDispatch, ScriptFailureFallsBackToTheShare) {
  ScopedLogCapture log;
  FakeMachine m;
  m.powershell = CapturedRun{1, "", "OpenPrinter \xFF failed\r\n"};
  auto outcome = m.send("XP-58");
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.text, "ok (shared printer)");
  EXPECT_EQ(m.files.at(SHARE), DATA);
  EXPECT_THAT(warnings(log), ElementsAre("Spooler 方式失败: Spooler 失败: OpenPrinter \xEF\xBF\xBD failed"));
  EXPECT_THAT(m.temporary_files_left(), IsEmpty());
}

TEST(WindowsDispatch, CopyStepAfterSpoolerAndShareFail) {
  ScopedLogCapture log;
  FakeMachine m;
  m.powershell = CapturedRun{1, "", ""};
  m.unwritable = {SHARE};
  auto outcome = m.send("XP-58");
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.text, "ok (copy /b)");
  EXPECT_THAT(warnings(log), ElementsAre("Spooler 方式失败: Spooler 失败: ", "UNC 写入失败: " + SERVICE_GONE));

  ASSERT_EQ(m.commands.size(), 2u);
  const Command& cmd = m.commands[1];
  // The copy file carries the same dispatch number as the spool file.
  const std::string copy = TEMP + "kiv_rcpt_" + spool_path_of(m).substr(TEMP.size() + 15);
  EXPECT_TRUE(is_dispatch_file(copy, "kiv_rcpt_")) << copy;
  EXPECT_EQ(cmd.program, "cmd");
  EXPECT_THAT(cmd.args, ElementsAre("/C", "copy /b \"" + copy + "\" \"\\\\localhost\\XP-58\" >nul 2>&1"));
  EXPECT_TRUE(cmd.last_arg_verbatim);
  EXPECT_EQ(cmd.time_limit, LIMITS.dispatch);
  EXPECT_THAT(m.events, ElementsAre("write " + spool_path_of(m), "run powershell", "remove " + spool_path_of(m),
                                    "write " + SHARE, "write " + copy, "run cmd", "remove " + copy));
}

TEST(WindowsDispatch, EveryStepFailingGivesTheTextNamingThePrinter) {
  struct Case {
    std::string what;
    Result<CapturedRun> powershell;
    Result<int> cmd;
    bool disk_full;
    std::size_t commands_run;
    bool copy_timed_out = false;
  };
  const Case cases[] = {
      {"script and copy fail", CapturedRun{1, "", "denied"}, 1, false, 2},
      {"neither program starts", fail("not found (os error 2)"), fail("not found (os error 2)"), false, 2},
      {"disk full: no program is run", CapturedRun{0, "", ""}, 0, true, 0},
      {"the copy hangs", CapturedRun{1, "", ""}, fail("cmd 运行超过 5678 ms，已结束"), false, 2, true},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    FakeMachine m;
    m.powershell = c.powershell;
    m.cmd = c.cmd;
    m.unwritable = {SHARE};
    if (c.disk_full) m.unwritable.insert(TEMP);
    auto outcome = m.send("XP-58");
    EXPECT_FALSE(outcome.success) << c.what;
    EXPECT_EQ(outcome.text, "无法连接打印机 [XP-58]，请检查打印机是否已开启") << c.what;
    EXPECT_EQ(m.commands.size(), c.commands_run) << c.what;
    EXPECT_EQ(warnings(log).size(), 2u + c.copy_timed_out) << c.what;  // step 3 fails silently unless it hung
    EXPECT_THAT(m.temporary_files_left(), IsEmpty()) << c.what;
  }
}

TEST(WindowsDispatch, SpoolerStepFailureReasons) {
  const std::string not_found = "The system cannot find the file specified. (os error 2)";
  struct Case {
    Result<CapturedRun> powershell;
    bool spool_unwritable;
    std::string warning;
  };
  const std::string timed_out = "powershell 运行超过 5678 ms，已结束";
  const std::string gbk_error = "\xB4\xF2\xD3\xA1\xCA\xA7\xB0\xDC\xA3\xBA" + std::string(GBK_XIAOPIAOJI);  // 打印失败：小票机
  const Case cases[] = {
      {CapturedRun{0, "", ""}, true, "Spooler 方式失败: " + DISK_FULL},
      {fail(not_found), false, "Spooler 方式失败: " + not_found},
      {fail(timed_out), false, "Spooler 方式失败: " + timed_out},
      {CapturedRun{1, "", "\xEF\xBB\xBF打印失败：小票机\r\n"}, false, "Spooler 方式失败: Spooler 失败: 打印失败：小票机"},
      // Several lines of a child's error stay in one record.
      {CapturedRun{1, "", "第一行\r\n第二行\r\n"}, false, "Spooler 方式失败: Spooler 失败: 第一行 第二行"},
      {CapturedRun{1, "", gbk_error}, false, "Spooler 方式失败: Spooler 失败: 打印失败：小票机"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    FakeMachine m;
    m.powershell = c.powershell;
    m.cmd = 1;
    m.unwritable = {SHARE};
    if (c.spool_unwritable) m.unwritable.insert(TEMP + "kiv_rcpt_spool_");
    EXPECT_FALSE(m.send("XP-58").success);
    EXPECT_THAT(warnings(log), ElementsAre(c.warning, "UNC 写入失败: " + SERVICE_GONE));
    EXPECT_EQ(m.commands.front().program, c.spool_unwritable ? "cmd" : "powershell");
    EXPECT_THAT(m.temporary_files_left(), IsEmpty());
  }
}

TEST(WindowsDispatch, NamesThatCannotBeAShareSkipSteps2And3) {
  for (const std::string name : {"\\\\server\\XP-58", "a/b", "C:x", "say\"hi", "100%", "tab\tname", ""}) {
    ScopedLogCapture log;
    FakeMachine m;
    m.powershell = CapturedRun{1, "", ""};
    auto outcome = m.send(name);
    EXPECT_FALSE(outcome.success) << name;
    EXPECT_EQ(outcome.text, "无法连接打印机 [" + name + "]，请检查打印机是否已开启");
    ASSERT_EQ(m.commands.size(), 1u) << name;  // the spooler script only
    EXPECT_THAT(m.commands[0].args[4], HasSubstr(name));
    EXPECT_EQ(m.events.size(), 3u) << name;  // write, run, remove: no share write, no copy
    EXPECT_EQ(warnings(log).size(), 1u) << name;
  }
  for (const std::string name : {"XP-58", "收银 打印机", "Bob's"}) EXPECT_TRUE(is_share_safe_name(name)) << name;
}

TEST(WindowsDispatch, OverlappingDispatchesUseDifferentFiles) {
  FakeMachine m;
  std::ignore = m.send("A");  // only the files they used matter here
  std::ignore = m.send("B");
  ASSERT_EQ(m.events.size(), 6u);
  EXPECT_NE(m.events[0], m.events[3]);
  EXPECT_EQ(dispatch_file_names(42, 7).spool_file, "kiv_rcpt_spool_42_7.bin");
  EXPECT_EQ(dispatch_file_names(42, 7).copy_file, "kiv_rcpt_42_7.bin");
}

TEST(WindowsDispatch, TheAgentsEndDeletesTheFilesOfADispatchUnderWay) {
  FakeMachine m;
  std::vector<std::string> left_at_the_end;
  // The agent ends while the script hangs: its child is ended and the leftovers go.
  m.while_running = [&] {
    remove_dispatch_files_of(current_process_id(), m.file_ops());
    left_at_the_end = m.temporary_files_left();
  };
  m.powershell = fail("ended");
  m.unwritable = {SHARE};
  m.cmd = 1;
  std::ignore = m.send("XP-58");
  EXPECT_THAT(left_at_the_end, IsEmpty());
  EXPECT_THAT(m.temporary_files_left(), IsEmpty());
  // A dispatch that is over is no longer looked for.
  m.events.clear();
  remove_dispatch_files_of(current_process_id(), m.file_ops());
  EXPECT_THAT(m.events, IsEmpty());
}

}  // namespace

namespace {

// The spooler in process: what it was asked and what it answers.
struct FakeSpooler {
  Expected<std::optional<SpoolerJobId>, SubmitFailure> answer = std::optional<SpoolerJobId>(17);
  std::vector<std::pair<std::string, Bytes>> jobs = {};
  SpoolerCalls calls() {
    return {[] { return Result<std::vector<std::string>>(std::vector<std::string>{}); },
            [] { return std::optional<std::string>(); },
            [this](const std::string& name, const Bytes& data) {
              jobs.emplace_back(name, data);
              return answer;
            }};
  }
};

TEST(WindowsDispatch, InProcessFirstWithTheJobNumberAndNoChildProcess) {
  ScopedLogCapture log;
  FakeMachine m;
  FakeSpooler spooler;
  const SpoolerCalls calls = spooler.calls();
  auto outcome = send_raw_in_order("小票机", DATA, &calls, m.runner(), m.file_ops());
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.text, "ok (spooler)");
  EXPECT_EQ(outcome.spooler_job, std::optional<SpoolerJobId>(17));
  ASSERT_EQ(spooler.jobs.size(), 1u);
  EXPECT_EQ(spooler.jobs[0], std::make_pair(std::string("小票机"), DATA));
  EXPECT_THAT(m.events, IsEmpty());  // no file, no command
  EXPECT_THAT(warnings(log), IsEmpty());
}

TEST(WindowsDispatch, InProcessFailureIsLoggedAndTheScriptFollows) {
  ScopedLogCapture log;
  FakeMachine m;
  FakeSpooler spooler;
  spooler.answer = std::unexpected(SubmitFailure{SubmitFault::Refused, "找不到打印机。 (os error 1801)"});
  const SpoolerCalls calls = spooler.calls();
  auto outcome = send_raw_in_order("XP-58", DATA, &calls, m.runner(), m.file_ops());
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.text, "ok (spooler)");
  EXPECT_EQ(outcome.spooler_job, std::nullopt);  // the script cannot tell it
  EXPECT_THAT(warnings(log), ElementsAre("直接打印失败: 找不到打印机。 (os error 1801)"));
  ASSERT_EQ(m.commands.size(), 1u);
  EXPECT_EQ(m.commands[0].program, "powershell");
  // Switched off: the script at once, nothing logged before it.
  ScopedLogCapture quiet;
  FakeMachine chain;
  EXPECT_EQ(send_raw_in_order("XP-58", DATA, nullptr, chain.runner(), chain.file_ops()).text, "ok (spooler)");
  EXPECT_EQ(chain.commands.size(), 1u);
  EXPECT_THAT(warnings(quiet), IsEmpty());
}

// A document the spooler may hold is never sent again: neither the in-process EndDocPrinter
// failing nor the script's status 3 leads on; statuses 1 and 2 (nothing prints) do.
TEST(WindowsDispatch, ScriptStatusesAndTheUnconfirmedEndOfTheChain) {
  const std::string unconfirmed = "打印系统未能确认任务，请先查看打印机再决定是否重打 (Spooler 失败: EndDocPrinter: 句柄无效。 (os error 6))";
  struct Case {
    CapturedRun script;
    bool success;
    std::string text;
    std::optional<SpoolerJobId> job;
    std::size_t commands_run;
  };
  const Case cases[] = {
      {{0, "42\r\n", ""}, true, "ok (spooler)", 42, 1},
      {{0, "", ""}, true, "ok (spooler)", std::nullopt, 1},
      {{1, "", "OpenPrinter: x\r\n"}, true, "ok (shared printer)", std::nullopt, 1},
      {{2, "", "WritePrinter: x\r\n"}, true, "ok (shared printer)", std::nullopt, 1},
      {{3, "", "EndDocPrinter: 句柄无效。 (os error 6)\r\n"}, false, unconfirmed, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    FakeMachine m;
    m.powershell = c.script;
    auto outcome = m.send("XP-58");
    EXPECT_EQ(outcome.success, c.success) << c.script.exit_code;
    EXPECT_EQ(outcome.text, c.text) << c.script.exit_code;
    EXPECT_EQ(outcome.spooler_job, c.job) << c.script.exit_code;
    EXPECT_EQ(outcome.unconfirmed, c.script.exit_code == 3);
    EXPECT_EQ(m.commands.size(), c.commands_run);
    EXPECT_EQ(m.files.count(SHARE), c.text == "ok (shared printer)" ? 1u : 0u) << c.script.exit_code;
    EXPECT_THAT(m.temporary_files_left(), IsEmpty());
  }
  ScopedLogCapture log;
  FakeMachine m;
  FakeSpooler spooler;
  spooler.answer = std::unexpected(SubmitFailure{SubmitFault::Unconfirmed, "句柄无效。 (os error 6)"});
  const SpoolerCalls calls = spooler.calls();
  auto outcome = send_raw_in_order("Office-Fax", DATA, &calls, m.runner(), m.file_ops());
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.unconfirmed);
  EXPECT_EQ(outcome.text, "打印系统未能确认任务，请先查看打印机再决定是否重打 (句柄无效。 (os error 6))");
  EXPECT_THAT(m.events, IsEmpty());  // no script, no share, no copy
  EXPECT_THAT(warnings(log), ElementsAre("直接打印失败: 句柄无效。 (os error 6)"));
}

}  // namespace
