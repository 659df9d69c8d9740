// Where there is no notification area, the tray thread gives up with the reason.
#include "tray/tray.h"

#include <gtest/gtest.h>

TEST(RunTray, ReturnsTheReasonWhenNoIconCanBeShown) {
  auto config = std::make_shared<SharedConfig>(AppConfig{});
  Error error = run_tray(config, 13528);
  EXPECT_EQ(error.description, "no notification area on this system");
}
