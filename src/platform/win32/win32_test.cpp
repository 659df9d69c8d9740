// The project's text for a system error code.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

namespace {

TEST(Win32ErrorText, TheSystemsMessageThenTheCode) {
  const std::string missing = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(missing.ends_with(" (os error 2)")) << missing;
  EXPECT_GT(missing.size(), std::string(" (os error 2)").size()) << missing;
  // Code 0 is the system's "success"; a failure that left it must not be described so.
  const std::string none = os_error_text(0);
  EXPECT_EQ(none, std::string(NO_OS_ERROR_CODE_TEXT) + " (os error 0)");
}

}  // namespace
