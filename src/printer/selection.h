// Choosing a printer when the caller names none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// The INFO texts that name the rule which chose; each is followed by the chosen name.
inline constexpr std::string_view CHOSEN_DEFAULT = "未指定打印机，优先使用系统默认打印机: ";
inline constexpr std::string_view CHOSEN_THERMAL = "未指定打印机，优先使用热敏打印机: ";
inline constexpr std::string_view CHOSEN_NON_VIRTUAL = "未指定打印机，优先使用非虚拟打印机: ";
inline constexpr std::string_view CHOSEN_FIRST = "未指定打印机，回退使用首个系统打印机: ";

// Follows the rule's record when the default could not be asked, with the reason and ")".
inline constexpr std::string_view DEFAULT_QUERY_FAILED = " (默认打印机查询失败: ";

// An entry of `printers`, copied unchanged: the non-virtual entry matching the default
// (ASCII case folded), else the first thermal non-virtual one, else the first non-virtual
// one, else the first. Logs one INFO record, which names a default query that failed. An
// empty list gives "" without asking `query_default`.
std::string choose_printer(const std::vector<std::string>& printers,
                           const std::function<Result<std::optional<std::string>>()>& query_default);

// choose_printer over the system default of this build (query_default_printer).
std::string select_printer(const std::vector<std::string>& printers);
