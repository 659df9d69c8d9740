// The submenu's phases under the panel's events: when lines are asked for, when a click picks.
#include "tray/linux/submenu_state.h"

#include <gtest/gtest.h>

namespace {

using Phase = SubmenuState::Phase;

std::vector<SubmenuEntry> lines(std::vector<std::string> printers) {
  std::vector<SubmenuEntry> out{{.id = 1, .text = "default", .checked = true, .separator = false},
                                {.id = 0, .text = "", .checked = false, .separator = true}};
  for (std::size_t i = 0; i < printers.size(); ++i)
    out.push_back({.id = static_cast<unsigned>(i) + 2, .text = printers[i], .checked = false, .separator = false});
  return out;
}

std::vector<bool> marks(const SubmenuState& s) {
  std::vector<bool> out;
  for (const auto& line : s.lines()) out.push_back(line.checked);
  return out;
}

SubmenuState open_with(std::vector<std::string> printers) {
  SubmenuState s;
  EXPECT_TRUE(s.opened().fill);
  EXPECT_TRUE(s.filled(lines(std::move(printers))).redraw);
  EXPECT_EQ(s.phase(), Phase::open);
  return s;
}

TEST(SubmenuState, AsksOncePerOpeningAndAClickPicksWithTheMarkMoved) {
  SubmenuState s;
  EXPECT_TRUE(s.opened().fill);
  EXPECT_FALSE(s.opened().fill);  // still filling
  s.filled(lines({"A", "B"}));
  EXPECT_FALSE(s.opened().fill);  // fresh lines on show

  EXPECT_FALSE(s.clicked(1).pick);  // the separator
  auto step = s.clicked(3);
  EXPECT_EQ(step.pick, 3u);
  EXPECT_TRUE(step.redraw);
  EXPECT_FALSE(step.fill);
  EXPECT_EQ(marks(s), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(s.phase(), Phase::outdated);
}

TEST(SubmenuState, ClosedLinesStillPickButTheNextOpeningAsksAgain) {
  auto picked = open_with({"A"});
  picked.closed();
  EXPECT_EQ(picked.clicked(2).pick, 2u);

  auto reopened = open_with({"A"});
  reopened.closed();
  EXPECT_TRUE(reopened.opened().fill);

  auto elsewhere = open_with({"A"});
  elsewhere.chosen_elsewhere();
  EXPECT_EQ(elsewhere.phase(), Phase::outdated);
  EXPECT_FALSE(elsewhere.clicked(2).pick);  // held for a fresh list instead
}

// A click on outdated lines lists afresh and picks only the same line of the fresh list.
TEST(SubmenuState, AClickOnOutdatedLinesIsTakenOnlyIfTheFreshListHasThatLine) {
  struct Case {
    const char* what;
    std::vector<std::string> fresh;
    std::optional<unsigned> pick;
    Phase after;
  };
  const Case cases[] = {
      {"same line", {"A", "B"}, 2u, Phase::outdated},
      {"another printer at that place", {"C", "B"}, std::nullopt, Phase::open},
      {"no printers any more", {}, std::nullopt, Phase::outdated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = open_with({"A", "B"});
    s.clicked(3);  // picked: the lines are outdated now
    EXPECT_TRUE(s.clicked(2).fill);
    EXPECT_EQ(s.phase(), Phase::filling);
    auto fresh = c.fresh.empty() ? std::vector<SubmenuEntry>{} : lines(c.fresh);
    EXPECT_EQ(s.filled(fresh).pick, c.pick);
    EXPECT_EQ(s.phase(), c.after);
    EXPECT_EQ(s.lines().size(), 4u);  // an empty list leaves the old lines on show
  }
  // A held click is not kept past its fill.
  auto s = open_with({"A"});
  s.clicked(2);
  s.clicked(2);
  s.filled({});
  s.opened();
  EXPECT_FALSE(s.filled(lines({"A"})).pick);
}

}  // namespace
