// The printer chooser: its entries and check marks, what a pick stores, and the lock order.
#include "tray/chooser.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/eventually.h"
#include "support/log_capture.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> PRINTERS = {"XP-58", "POS-80 & Co"};

std::vector<bool> checks(const std::vector<SubmenuEntry>& entries) {
  std::vector<bool> out;
  for (const auto& e : entries) out.push_back(e.checked);
  return out;
}

TEST(ChooserEntries, DefaultSeparatorThenPrintersWithTheirIdentifiers) {
  auto entries = chooser_entries(PRINTERS, "");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, 1u);
  EXPECT_EQ(entries[0].text, "系统默认打印机");
  EXPECT_TRUE(entries[1].separator);
  EXPECT_EQ(entries[1].id, 0u);
  EXPECT_EQ(entries[2].id, 2u);
  EXPECT_EQ(entries[2].text, "XP-58");
  EXPECT_EQ(entries[3].id, 3u);
  EXPECT_EQ(entries[3].text, "POS-80 & Co");
}

TEST(ChooserEntries, CheckMarkOnlyOnAnExactMatch) {
  struct Case {
    const char* current;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"", {true, false, false, false}},
      {"POS-80 & Co", {false, false, false, true}},
      {"Gone-Printer", {false, false, false, false}},
      {"xp-58", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(checks(chooser_entries(PRINTERS, c.current)), c.expected);
  }
}

// A host that picks `pick` and records what the chooser does.
struct FakeChooser {
  explicit FakeChooser(unsigned pick, std::vector<std::string> printers = PRINTERS)
      : pick(pick), printers(std::move(printers)) {}

  unsigned pick;
  std::vector<std::string> printers;
  std::vector<std::vector<SubmenuEntry>> menus;
  std::vector<AppConfig> saved;
  std::vector<std::string> messages;
  std::function<Result<>(const AppConfig&)> save = [this](const AppConfig& c) -> Result<> {
    saved.push_back(c);
    return {};
  };

  TrayHost host() {
    TrayHost h;
    h.list_printers = [this] { return printers; };
    h.save_config = [this](const AppConfig& c) { return save(c); };
    h.show_message = [this](const std::string& title, const std::string& text) {
      EXPECT_EQ(title, "Kiv打印代理");
      messages.push_back(text);
    };
    return h;
  }

  // What the tray does when the user opens the submenu and picks `pick` (0: none).
  void choose(SharedConfig& config, const TrayHost& h) {
    Submenu chooser = printer_chooser(config, h);
    auto entries = chooser.fill();
    if (entries.empty()) return;
    menus.push_back(entries);
    if (pick != 0) chooser.picked(pick);
  }
  void choose(SharedConfig& config) { choose(config, host()); }
};

AppConfig config_with(std::string printer) {
  AppConfig c;
  c.printer_name = std::move(printer);
  c.listen_port = 9100;
  c.paper_width = 48;
  return c;
}

// A printer, or the default entry (stored as the empty name), is stored, saved whole,
// logged and shown.
TEST(ChoosePrinter, PickIsStoredSavedLoggedAndShown) {
  struct Case {
    std::string current;
    unsigned pick;
    std::string stored, shown;
    std::vector<bool> menu_checks;
  };
  const Case cases[] = {
      {"", 3, "POS-80 & Co", "POS-80 & Co", {true, false, false, false}},
      {"XP-58", 1, "", "系统默认打印机", {false, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pick);
    ScopedLogCapture log;
    SharedConfig config(config_with(c.current));
    FakeChooser fake(c.pick);
    fake.choose(config);

    EXPECT_EQ(config.read_blocking()->printer_name, c.stored);
    ASSERT_EQ(fake.saved.size(), 1u);
    EXPECT_EQ(fake.saved[0].printer_name, c.stored);
    EXPECT_EQ(fake.saved[0].listen_port, 9100);  // the whole record is saved
    EXPECT_EQ(fake.saved[0].paper_width, 48u);
    ASSERT_EQ(fake.menus.size(), 1u);
    EXPECT_EQ(checks(fake.menus[0]), c.menu_checks);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"用户指定打印机: " + c.shown});
    EXPECT_EQ(log.records()[0].level, LogLevel::Info);
    EXPECT_EQ(log.records()[0].target, "kiv_print_agent::tray");
    EXPECT_EQ(fake.messages, std::vector<std::string>{"已设置打印机: " + c.shown});
  }
}

TEST(ChoosePrinter, DismissedOrUnknownIdentifierChangesNothing) {
  for (unsigned pick : {0u, 4u, 99u}) {
    SCOPED_TRACE(pick);
    ScopedLogCapture log;
    SharedConfig config(config_with("XP-58"));
    FakeChooser fake(pick);
    fake.choose(config);
    EXPECT_EQ(config.read_blocking()->printer_name, "XP-58");
    EXPECT_TRUE(fake.saved.empty());
    EXPECT_TRUE(fake.messages.empty());
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(ChoosePrinter, NoPrinterInstalledSaysSoAndShowsNoMenu) {
  SharedConfig config(config_with("XP-58"));
  FakeChooser fake(1, {});
  fake.choose(config);
  EXPECT_TRUE(fake.menus.empty());
  EXPECT_TRUE(fake.saved.empty());
  EXPECT_EQ(fake.messages, std::vector<std::string>{"未检测到打印机，请先安装打印机驱动"});
}

// A pick names a line of the latest opening, whatever the spooler lists by the time it comes.
TEST(ChoosePrinter, PickIsReadAgainstTheLatestOpening) {
  SharedConfig config(config_with(""));
  FakeChooser fake(0);
  TrayHost host = fake.host();
  Submenu chooser = printer_chooser(config, host);
  chooser.fill();
  fake.printers = {"Kitchen"};
  chooser.fill();
  fake.printers = {"Front"};
  chooser.picked(2);
  EXPECT_EQ(config.read_blocking()->printer_name, "Kitchen");
}

// Saving as the configuration file does, into a folder under a plain file, which cannot
// be created.
TEST(ChoosePrinter, FailedSaveKeepsTheChoiceWarnsAndStillTellsTheUser) {
  fs::path blocker = fs::temp_directory_path() / ("kiv_chooser_test_" + std::to_string(current_process_id()));
  ASSERT_TRUE(write_whole_file(blocker, "not a folder").has_value());
  ScopedLogCapture log;
  SharedConfig config(config_with(""));
  FakeChooser fake(2);
  fake.save = [&](const AppConfig&) -> Result<> {
    std::error_code error;
    fs::create_directories(blocker / "KivPrintAgent", error);
    if (error) return fail(error.message());
    return {};
  };
  fake.choose(config);
  fs::remove(blocker);

  EXPECT_EQ(config.read_blocking()->printer_name, "XP-58");
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  EXPECT_EQ(records[0].target, "kiv_print_agent::tray");
  EXPECT_TRUE(records[0].message.starts_with("保存配置失败: ")) << records[0].message;
  EXPECT_GT(records[0].message.size(), std::string("保存配置失败: ").size());
  EXPECT_EQ(records[1].message, "用户指定打印机: XP-58");
  EXPECT_EQ(fake.messages, std::vector<std::string>{"已设置打印机: XP-58"});
}

// A choice waits for the print holding the read lock; a request arriving during the save
// waits for the save and then sees the new printer.
TEST(ChoosePrinter, WaitsForRunningPrintsAndHoldsLaterRequestsUntilSaved) {
  SharedConfig config(config_with("XP-58"));
  std::promise<void> let_save_finish;
  std::atomic<bool> saving = false;
  FakeChooser fake(3);
  fake.save = [&](const AppConfig&) -> Result<> {
    saving = true;
    let_save_finish.get_future().wait();
    return {};
  };
  TrayHost host = fake.host();

  auto print_request = std::make_optional(config.read_blocking());
  std::thread chooser([&] { fake.choose(config, host); });
  ASSERT_TRUE(eventually([&] { return config.waiting() == 1; }));
  EXPECT_FALSE(saving);
  print_request.reset();
  ASSERT_TRUE(eventually([&] { return saving.load(); }));

  std::atomic<bool> read = false;
  std::string seen;
  std::thread later_request([&] {
    seen = config.read_blocking()->printer_name;
    read = true;
  });
  ASSERT_TRUE(eventually([&] { return config.waiting() == 1; }));
  EXPECT_FALSE(read);
  let_save_finish.set_value();
  chooser.join();
  later_request.join();
  EXPECT_EQ(seen, "POS-80 & Co");
}

}  // namespace
