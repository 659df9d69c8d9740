// The question the till is asked when a web site in neither list of the sites file wants
// something guarded: 允许 or 拒绝, answered by the person at the till.
#pragma once

#include <chrono>
#include <optional>
#include <string>

inline constexpr const char* SITE_ALLOW_LABEL = "允许";
inline constexpr const char* SITE_REFUSE_LABEL = "拒绝";

// Shows `text` and waits at most `patience` for the answer: true for 允许, false for 拒绝,
// nothing when nobody answered in time or this desktop has no way to ask.
std::optional<bool> ask_at_till(const std::string& text, std::chrono::milliseconds patience);
