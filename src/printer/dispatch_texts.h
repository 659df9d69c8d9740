// The texts a dispatch answers with and logs, shared by every way of delivering.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view OK_SPOOLER = "ok (spooler)";
inline constexpr std::string_view OK_SHARED_PRINTER = "ok (shared printer)";
inline constexpr std::string_view OK_COPY = "ok (copy /b)";

// WARN prefixes, each followed by the failure's own description.
inline constexpr std::string_view SPOOLER_FAILED = "Spooler 方式失败: ";
inline constexpr std::string_view DIRECT_PRINT_FAILED = "直接打印失败: ";
inline constexpr std::string_view SHARE_WRITE_FAILED = "UNC 写入失败: ";

// The reason prefix when the spooler script itself reports failure.
inline constexpr std::string_view SPOOLER_SCRIPT_FAILED = "Spooler 失败: ";

// The document name the spooler shows for every job.
inline constexpr std::string_view DOCUMENT_NAME = "KivReceipt";

inline std::string printer_unreachable_text(const std::string& printer_name) {
  return "无法连接打印机 [" + printer_name + "]，请检查打印机是否已开启";
}

// The same with the print system's own reason, so that nobody retries a print that cannot go
// (a queue that rejects jobs, say).
inline std::string printer_unreachable_text(const std::string& printer_name, const std::string& reason) {
  return printer_unreachable_text(printer_name) + " (" + reason + ")";
}

// Every byte reached the spooler and it did not confirm the document: it may print, so the
// cashier looks before printing again.
inline std::string unconfirmed_text(const std::string& reason) {
  return "打印系统未能确认任务，请先查看打印机再决定是否重打 (" + reason + ")";
}

// A print system that took the connection and then did not answer.
inline constexpr std::string_view SPOOLER_SILENT = "打印系统未响应: ";
inline std::string spooler_silent_text(const std::string& reason) {
  return "打印系统未响应，请稍后重试 (" + reason + ")";
}
