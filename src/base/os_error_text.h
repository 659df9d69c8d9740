// The one wording of an operating-system error: the system's message, then " (os error N)".
#pragma once

#include <string>
#include <string_view>

// Said instead of the system's message for code 0, which reads "Success" (or "成功。"): a
// call that failed without setting a code must not be worded as a success.
inline constexpr std::string_view NO_OS_ERROR_CODE_TEXT = "the system gave no error code";

// `system_message` (the system's text for `code`), then " (os error N)". An empty message
// becomes "unknown error"; code 0 gets NO_OS_ERROR_CODE_TEXT whatever the message.
std::string describe_os_error(std::string_view system_message, long long code);
