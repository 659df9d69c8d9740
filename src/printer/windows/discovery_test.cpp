// Listing through PowerShell then wmic, and the default query, over a scripted command runner.
#include "printer/windows/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/fake_console.h"
#include "support/log_capture.h"

namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::string>;

// Each query asks for UTF-8 output before its pipeline.
const std::string UTF8_OUTPUT = "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; ";
const std::vector<std::string> POWERSHELL_LIST_ARGS = {
    "-NoProfile", "-Command", UTF8_OUTPUT + "Get-Printer | Select-Object -ExpandProperty Name"};
const std::vector<std::string> WMIC_ARGS = {"printer", "get", "name"};
const std::vector<std::string> POWERSHELL_DEFAULT_ARGS = {
    "-NoProfile", "-Command",
    UTF8_OUTPUT + "Get-CimInstance -ClassName Win32_Printer -Filter 'Default=TRUE' | Select-Object -ExpandProperty Name"};
const CommandLimits LIMITS{std::chrono::milliseconds(1234), std::chrono::milliseconds(5678)};

// Answers each program with a fixed result and records every command it was given.
struct ScriptedRunner {
  std::map<std::string, Result<CapturedRun>> answers;
  std::vector<Command> calls = {};

  CommandRunner runner() {
    return {[this](const Command& c) -> Result<CapturedRun> {
              calls.push_back(c);
              auto it = answers.find(c.program);
              return it != answers.end() ? it->second : fail("not found (os error 2)");
            },
            [](const Command&) -> Result<int> { return fail("unexpected"); }, fake_code_page_936, LIMITS};
  }
};

Result<CapturedRun> exited(int code, std::string out, std::string err = "") {
  return CapturedRun{code, std::move(out), std::move(err)};
}
Result<CapturedRun> not_started() { return fail("The system cannot find the file specified. (os error 2)"); }

const std::string WMIC_OUTPUT = "Name                    \r\r\nXP-58                   \r\r\nname\r\r\n\r\r\n";

struct ListCase {
  std::string what;
  Result<CapturedRun> powershell;
  Result<CapturedRun> wmic;
  Names names;
  bool asks_wmic;
};

TEST(WindowsListing, PowerShellThenWmic) {
  const ListCase cases[] = {
      {"PowerShell names", exited(0, "XP-58\r\nName\r\n"), exited(0, "Other\r\n"), {"XP-58", "Name"}, false},
      {"PowerShell prints nothing", exited(0, " \r\n", "warning"), exited(0, WMIC_OUTPUT), {"XP-58"}, true},
      {"PowerShell fails after printing", exited(1, "XP-58\r\n"), exited(0, "POS-80\r\n"), {"POS-80"}, true},
      {"PowerShell does not start", not_started(), exited(0, WMIC_OUTPUT), {"XP-58"}, true},
      {"wmic read whatever its exit code", exited(1, ""), exited(5, WMIC_OUTPUT), {"XP-58"}, true},
      {"both fail to start", not_started(), not_started(), {}, true},
      {"wmic prints only its header", exited(1, ""), exited(0, "Name  \r\r\n"), {}, true},
  };
  for (const auto& c : cases) {
    ScriptedRunner fake{{{"powershell", c.powershell}, {"wmic", c.wmic}}};
    EXPECT_EQ(list_printers_via_commands(fake.runner()), c.names) << c.what;
    ASSERT_EQ(fake.calls.size(), c.asks_wmic ? 2u : 1u) << c.what;
    EXPECT_EQ(fake.calls[0].program, "powershell");
    EXPECT_EQ(fake.calls[0].args, POWERSHELL_LIST_ARGS);
    EXPECT_FALSE(fake.calls[0].last_arg_verbatim);
    if (c.asks_wmic) {
      EXPECT_EQ(fake.calls[1].args, WMIC_ARGS);
    }
    for (const auto& call : fake.calls) EXPECT_EQ(call.time_limit, LIMITS.listing) << c.what;
  }
}

TEST(WindowsListing, OutputIsDecodedBeforeItIsSplit) {
  const std::string gbk(GBK_XIAOPIAOJI);
  const ListCase cases[] = {
      {"PowerShell UTF-8 with a mark", exited(0, "\xEF\xBB\xBF小票机\r\nXP-58\r\n"), exited(0, ""), {"小票机", "XP-58"}, false},
      {"a host that ignored the request", exited(0, gbk + "\r\n"), exited(0, ""), {"小票机"}, false},
      {"wmic in the code page", exited(1, ""), exited(0, "Name  \r\r\n" + gbk + "  \r\r\n"), {"小票机"}, true},
      {"a timed-out listing asks wmic", fail("powershell 运行超过 20000 ms，已结束"), exited(0, "XP-58\r\r\n"), {"XP-58"}, true},
  };
  for (const auto& c : cases) {
    ScriptedRunner fake{{{"powershell", c.powershell}, {"wmic", c.wmic}}};
    EXPECT_EQ(list_printers_via_commands(fake.runner()), c.names) << c.what;
    EXPECT_EQ(fake.calls.size(), c.asks_wmic ? 2u : 1u) << c.what;
  }
  ScriptedRunner fake{{{"powershell", exited(0, "\xEF\xBB\xBF" + gbk + "\r\n")}}};
  EXPECT_EQ(query_default_printer_via_commands(fake.runner()), "小票机");
}

// The spooler in process answers first; the commands run only when it gives nothing.
TEST(WindowsListing, SpoolerFirstThenTheCommands) {
  const struct {
    std::string what;
    Result<Names> spooler_list;
    std::optional<std::string> spooler_default;
    Names names;
    std::optional<std::string> default_name;
    std::size_t commands;
  } cases[] = {
      {"spooler answers both", Names{"XP-58", "小票机"}, "小票机", {"XP-58", "小票机"}, "小票机", 0},
      {"spooler lists none, has no default", Names{}, std::nullopt, {"Cmd-1"}, "Cmd-1", 2},
      {"spooler fails", fail("RPC server unavailable (os error 1722)"), std::nullopt, {"Cmd-1"}, "Cmd-1", 2},
  };
  for (const auto& c : cases) {
    ScriptedRunner fake{{{"powershell", exited(0, "Cmd-1\r\n")}}};
    const SpoolerCalls spooler{[&] { return c.spooler_list; }, [&] { return c.spooler_default; },
                               [](const std::string&, const Bytes&) -> Expected<std::optional<SpoolerJobId>, SubmitFailure> {
                                 return std::unexpected(SubmitFailure{SubmitFault::Refused, "unexpected"});
                               }};
    EXPECT_EQ(list_printers_in_order(&spooler, fake.runner()), c.names) << c.what;
    EXPECT_EQ(query_default_printer_in_order(&spooler, fake.runner()), c.default_name) << c.what;
    EXPECT_EQ(fake.calls.size(), c.commands) << c.what;
  }
  // Switched off: the commands alone.
  ScriptedRunner fake{{{"powershell", exited(0, "Cmd-1\r\n")}}};
  EXPECT_EQ(list_printers_in_order(nullptr, fake.runner()), Names{"Cmd-1"});
  EXPECT_EQ(query_default_printer_in_order(nullptr, fake.runner()), "Cmd-1");
  EXPECT_EQ(fake.calls.size(), 2u);
}

TEST(WindowsListing, DefaultIsTheFirstNonEmptyLineOfASuccessfulRun) {
  const std::pair<Result<CapturedRun>, std::optional<std::string>> cases[] = {
      {exited(0, "\r\n  XP-58  \r\nOther\r\n"), "XP-58"},
      {exited(0, ""), std::nullopt},
      {exited(1, "XP-58\r\n"), std::nullopt},
      {not_started(), std::nullopt},
  };
  for (const auto& [answer, expected] : cases) {
    ScriptedRunner fake{{{"powershell", answer}}};
    EXPECT_EQ(query_default_printer_via_commands(fake.runner()), expected);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].args, POWERSHELL_DEFAULT_ARGS);
    EXPECT_EQ(fake.calls[0].time_limit, LIMITS.listing);
  }
}

// A time limit hit is a WARN naming the command and the limit; a listing that hung with
// nothing listed is an error (a print system that did not answer), not "no printers".
TEST(WindowsListing, TimeLimitsAreLoggedAndAHungListingIsNoEmptyList) {
  const std::string ps_hung = "powershell 运行超过 1234 ms，已结束";
  const std::string wmic_hung = "wmic 运行超过 1234 ms，已结束";
  struct Case {
    std::string what;
    Result<CapturedRun> powershell, wmic;
    std::optional<Names> names;  // none: the error
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"both hang", fail(ps_hung), fail(wmic_hung), std::nullopt,
       {"打印机查询超时: " + ps_hung, "打印机查询超时: " + wmic_hung}},
      {"PowerShell hangs, wmic lists", fail(ps_hung), exited(0, WMIC_OUTPUT), Names{"XP-58"}, {"打印机查询超时: " + ps_hung}},
      {"no wmic, PowerShell lists none", exited(0, ""), not_started(), Names{}, {}},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    ScriptedRunner fake{{{"powershell", c.powershell}, {"wmic", c.wmic}}};
    auto names = list_printers_checked_via_commands(fake.runner());
    EXPECT_EQ(names.has_value(), c.names.has_value()) << c.what;
    if (names && c.names) {
      EXPECT_EQ(*names, *c.names) << c.what;
    }
    if (!names) {
      EXPECT_EQ(names.error().description, wmic_hung) << c.what;
    }
    std::vector<std::string> warnings;
    for (const auto& r : log.records())
      if (r.level == LogLevel::Warn) warnings.push_back(r.message);
    EXPECT_EQ(warnings, c.warnings) << c.what;
  }
  ScopedLogCapture log;
  ScriptedRunner fake{{{"powershell", fail(ps_hung)}}};
  auto hung = query_default_printer_checked_via_commands(fake.runner());
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().description, ps_hung);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "打印机查询超时: " + ps_hung);
}

}  // namespace
