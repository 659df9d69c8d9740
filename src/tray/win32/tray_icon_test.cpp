// The tray icon's creation errors, which need no desktop: they come before any window.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(TrayIconCreate, TooltipOver127WideUnitsIsRefused) {
  // U+1F5A8 takes two UTF-16 units: 63 of them and one more character make 127 + 1.
  std::string printer = "\xF0\x9F\x96\xA8";
  std::string tooltip;
  for (int i = 0; i < 64; ++i) tooltip += printer;
  auto tray = TrayIcon::create(tooltip, std::string("1"));
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().description, "The tooltip may not exceed 127 wide bytes");
}

TEST(TrayIconCreate, ResourceNoneBearsFailsAtTheIconWithTheErrorCode) {
  for (std::string name : {"", "NO_SUCH_ICON"}) {
    SCOPED_TRACE(name);
    auto tray = TrayIcon::create("Kiv打印代理 :13528", name);
    ASSERT_FALSE(tray);
    EXPECT_TRUE(std::regex_match(tray.error().description, std::regex("Error setting icon from resource: [0-9]+")))
        << tray.error().description;
  }
}

TEST(TrayIconLoad, MissingFileGivesNoIcon) {
  EXPECT_FALSE(load_icon_file("C:\\no\\such\\folder\\app-icon.ico"));
}

}  // namespace
