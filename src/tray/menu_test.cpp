// The tray's texts, its menu model, the log entry and the status box.
#include "tray/menu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using Kind = TrayMenuEntry::Kind;

TEST(TrayMenu, EntriesTextsAndActionsForPort13528) {
  std::vector<std::string> ran;
  auto record = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  // The chooser's action is the filling of its submenu.
  auto filled = [&](std::string name) {
    return Submenu{.fill = [&ran, name] {
                     ran.push_back(name);
                     return std::vector<SubmenuEntry>{};
                   },
                   .picked = {}};
  };
  auto menu = tray_menu(13528, {record("status"), record("log"), filled("printer"), record("quit")});

  struct Expected {
    Kind kind;
    std::string text;
    std::string action;
  };
  const std::vector<Expected> expected = {
      {Kind::label, "Kiv 小票打印代理 v0.1.0 (:13528)", ""},
      {Kind::separator, "", ""},
      {Kind::item, "运行状态", "status"},
      {Kind::item, "查看日志", "log"},
      {Kind::submenu, "指定打印机", "printer"},
      {Kind::separator, "", ""},
      {Kind::item, "退出", "quit"},
  };
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].text, expected[i].text);
    const auto& entry = menu[i];
    std::function<void()> run = entry.action;
    if (entry.submenu.fill) run = [&entry] { entry.submenu.fill(); };
    EXPECT_EQ(static_cast<bool>(run), !expected[i].action.empty());
    if (!run) continue;
    ran.clear();
    run();
    EXPECT_EQ(ran, std::vector<std::string>{expected[i].action});
  }
  EXPECT_EQ(tray_tooltip(13528), "Kiv打印代理 :13528");
}

TEST(TrayStatus, TextListsPrintersNumberedOrSaysNone) {
  EXPECT_EQ(status_text(13528, {"A", "B"}),
            "状态: 运行中 ✓\n监听端口: 13528\n\n已检测到打印机:\n  1. A\n  2. B");
  EXPECT_EQ(status_text(9100, {}), "状态: 运行中 ✓\n监听端口: 9100\n\n已检测到打印机:\n  (未检测到打印机)");
}

// A host whose log sink writes /opt/kiv/kiv-print-agent.log, with the given files present.
struct FakeHost {
  explicit FakeHost(std::vector<fs::path> present = {}, std::vector<std::string> printers = {})
      : present(std::move(present)), printers(std::move(printers)) {}

  std::vector<fs::path> present;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<fs::path> opened;
  std::vector<std::string> printers;

  TrayHost host(fs::path log_file = "/opt/kiv/kiv-print-agent.log") {
    TrayHost h;
    h.log_file = std::move(log_file);
    h.exists = [this](const fs::path& p) { return std::find(present.begin(), present.end(), p) != present.end(); };
    h.show_message = [this](const std::string& title, const std::string& text) { messages.emplace_back(title, text); };
    h.open_in_text_editor = [this](const fs::path& p) { opened.push_back(p); };
    h.list_printers = [this] { return printers; };
    return h;
  }
};

TEST(TrayLog, OpensTheSinksLogFileOrSaysThereIsNone) {
  FakeHost missing;
  open_log(missing.host());
  EXPECT_TRUE(missing.opened.empty());
  EXPECT_EQ(missing.messages, (decltype(missing.messages){{"Kiv打印代理", "日志文件尚未创建"}}));

  FakeHost present({"/opt/kiv/kiv-print-agent.log"});
  open_log(present.host());
  EXPECT_EQ(present.opened, std::vector<fs::path>{"/opt/kiv/kiv-print-agent.log"});
  EXPECT_TRUE(present.messages.empty());

  // With the executable's path unknown the sink writes in the working folder; so does the tray look.
  FakeHost working_folder({"kiv-print-agent.log"});
  open_log(working_folder.host("kiv-print-agent.log"));
  EXPECT_EQ(working_folder.opened, std::vector<fs::path>{"kiv-print-agent.log"});
}

TEST(TrayStatus, ShowsTheBoxWithTheListedPrinters) {
  FakeHost fake({}, {"XP-58"});
  show_status(13528, fake.host());
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].first, "Kiv 小票打印代理");
  EXPECT_EQ(fake.messages[0].second, status_text(13528, {"XP-58"}));
}

}  // namespace
