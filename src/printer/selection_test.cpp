// The keyword tables and the four selection rules, with the INFO record each rule writes.
#include "printer/selection.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "printer/keywords.h"

namespace {

TEST(Keywords, MatchAsciiLowerCasedSubstrings) {
  EXPECT_TRUE(is_thermal_printer("XP-58"));
  EXPECT_TRUE(is_thermal_printer("HP LaserJet 1580"));  // holds 58 and 80
  EXPECT_TRUE(is_thermal_printer("EPSON TM-T20"));
  EXPECT_FALSE(is_thermal_printer("Office Laser"));
  EXPECT_TRUE(is_virtual_printer("Microsoft Print to PDF"));
  EXPECT_TRUE(is_virtual_printer("OneNote (Desktop)"));
  EXPECT_FALSE(is_virtual_printer("XP-58"));
  // Only A to Z fold: a fullwidth "ＰＯＳ" is no keyword.
  EXPECT_FALSE(is_thermal_printer("\xEF\xBC\xB0\xEF\xBC\xAF\xEF\xBC\xB3"));
  EXPECT_EQ(ascii_lower("ÄBC-É"), "Äbc-É");
}

struct SelectionCase {
  std::string what;
  std::vector<std::string> printers;
  std::optional<std::string> default_printer;
  std::string chosen;
  std::string_view rule;
};

TEST(Selection, RulesInOrder) {
  const SelectionCase cases[] = {
      {"default wins over thermal", {"POS-80", "Office"}, "Office", "Office", CHOSEN_DEFAULT},
      {"default in another case: the list's text", {"POS-80", "XP-58"}, "xp-58", "XP-58", CHOSEN_DEFAULT},
      {"default must match in full", {"Office 2", "Office"}, "Office", "Office", CHOSEN_DEFAULT},
      {"virtual default passed over", {"Microsoft Print to PDF", "XP-58"}, "Microsoft Print to PDF", "XP-58", CHOSEN_THERMAL},
      {"default not in the list", {"Office", "XP-58"}, "Gone", "XP-58", CHOSEN_THERMAL},
      {"no default", {"Office", "HP LaserJet 1580"}, std::nullopt, "HP LaserJet 1580", CHOSEN_THERMAL},
      {"thermal with pdf is virtual", {"POS PDF Writer", "Office"}, std::nullopt, "Office", CHOSEN_NON_VIRTUAL},
      {"non-ASCII case differs: no default match", {"Bureau", "caisse-é"}, "CAISSE-É", "Bureau", CHOSEN_NON_VIRTUAL},
      {"all virtual", {"Fax", "Microsoft XPS Document Writer"}, "Microsoft XPS Document Writer", "Fax", CHOSEN_FIRST},
      {"thermal-looking but virtual", {"POS PDF Writer", "Fax"}, std::nullopt, "POS PDF Writer", CHOSEN_FIRST},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(choose_printer(c.printers, [&] { return c.default_printer; }), c.chosen) << c.what;
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[0].target, "kiv_print_agent::printer");
    EXPECT_EQ(records[0].message, std::string(c.rule) + c.chosen) << c.what;
  }
}

// A default query that failed leaves the choice to the other rules, and its record says why.
TEST(Selection, AFailedDefaultQueryIsNamedInTheRecord) {
  ScopedLogCapture log;
  auto hung = [] { return Result<std::optional<std::string>>(fail("powershell 运行超过 20000 ms，已结束")); };
  EXPECT_EQ(choose_printer({"Office", "XP-58"}, hung), "XP-58");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message,
            "未指定打印机，优先使用热敏打印机: XP-58 (默认打印机查询失败: powershell 运行超过 20000 ms，已结束)");
}

TEST(Selection, EmptyListAsksNothingAndLogsNothing) {
  ScopedLogCapture log;
  bool asked = false;
  EXPECT_EQ(choose_printer({}, [&] { asked = true; return std::optional<std::string>("X"); }), "");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
