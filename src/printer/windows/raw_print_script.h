// The PowerShell script that hands a spool file to the Windows spooler as one raw job.
#pragma once

#include <string>
#include <string_view>

// The statement that makes PowerShell write UTF-8 without a byte-order mark to its pipes,
// whatever the console's code page; every command the agent gives PowerShell starts with it.
inline constexpr std::string_view POWERSHELL_UTF8_OUTPUT =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false";

// The script with three markers, in this order: DOCUMENT_NAME_MARK inside a C# string, then
// SPOOL_PATH_MARK and PRINTER_NAME_MARK, each inside a single-quoted PowerShell literal. Its
// exit status: 0 printed, with the spooler's job number on standard output; 1 nothing started;
// 2 started and aborted (nothing prints); 3 every byte written but EndDocPrinter failed, so
// the job may print. Failures explain themselves on standard error.
extern const std::string_view RAW_PRINT_SCRIPT;
inline constexpr std::string_view DOCUMENT_NAME_MARK = "{document_name}";
inline constexpr std::string_view SPOOL_PATH_MARK = "{spool_path}";
inline constexpr std::string_view PRINTER_NAME_MARK = "{printer_name}";

// `text` fit for a single-quoted PowerShell literal: every quote PowerShell ends such a
// literal with (U+0027 and U+2018 to U+201B) is written twice.
std::string double_single_quotes(std::string_view text);

// RAW_PRINT_SCRIPT with the spooler's document name, the spool file's path and the printer
// name in their places.
std::string build_raw_print_script(std::string_view spool_path, std::string_view printer_name);
