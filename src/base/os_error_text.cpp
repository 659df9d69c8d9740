// The operating-system error text shared by every system's error paths.
#include "base/os_error_text.h"

std::string describe_os_error(std::string_view system_message, long long code) {
  std::string text(code == 0 ? NO_OS_ERROR_CODE_TEXT : system_message.empty() ? "unknown error" : system_message);
  return text + " (os error " + std::to_string(code) + ")";
}
