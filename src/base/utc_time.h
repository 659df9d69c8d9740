// Time stamps in RFC 3339 form, UTC: 2026-05-01T08:30:05.123Z.
#pragma once

#include <chrono>
#include <string>

// `time` with `fraction_digits` (1 to 9) digits of the second, truncated, and a Z.
std::string format_utc_time(std::chrono::system_clock::time_point time, int fraction_digits);
