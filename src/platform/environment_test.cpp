// Reading settings from the environment: unset, empty and set variables told apart.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

namespace {

TEST(Environment, SettingIsTheFirstVariableSetToSomething) {
  ScopedEnvironment saved{"KIV_TEST_A", "KIV_TEST_B"};
  saved.clear();
  EXPECT_FALSE(environment_variable("KIV_TEST_A").has_value());
  EXPECT_FALSE(environment_setting({"KIV_TEST_A", "KIV_TEST_B"}).has_value());

  set_environment_variable("KIV_TEST_A", "");  // (Windows' C runtime removes it instead)
  set_environment_variable("KIV_TEST_B", "b 值");
  EXPECT_EQ(environment_setting({"KIV_TEST_A", "KIV_TEST_B"}), "b 值");

  set_environment_variable("KIV_TEST_A", "a");
  EXPECT_EQ(environment_setting({"KIV_TEST_A", "KIV_TEST_B"}), "a");
}

TEST(Environment, NumbersAreWholeAndAboveZero) {
  ScopedEnvironment saved{"KIV_TEST_N"};
  for (const char* bad : {"", "0", "-1", "+5", " 5", "5 ", "5x", "99999999999999999999999"}) {
    set_environment_variable("KIV_TEST_N", bad);
    EXPECT_FALSE(number_from_environment("KIV_TEST_N").has_value()) << '"' << bad << '"';
  }
  set_environment_variable("KIV_TEST_N", "007");
  EXPECT_EQ(number_from_environment("KIV_TEST_N"), 7u);
}

}  // namespace
