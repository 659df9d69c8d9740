// The operating-system error wording, above all for a failure that set no code.
#include "base/os_error_text.h"

#include <gtest/gtest.h>

namespace {

TEST(OsErrorText, SystemMessageThenCodeAndNoSuccessForCodeZero) {
  struct Case {
    std::string_view message;
    long long code;
    std::string_view text;
  };
  const Case cases[] = {
      {"No such file or directory", 2, "No such file or directory (os error 2)"},
      {"Success", 0, "the system gave no error code (os error 0)"},
      {"操作成功完成。", 0, "the system gave no error code (os error 0)"},
      {"", 1726, "unknown error (os error 1726)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_os_error(c.message, c.code), c.text) << c.message;
}

}  // namespace
