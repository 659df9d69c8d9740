// The process's log sink: a file beside the executable, or the console when it cannot be opened.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/log.h"

// The executable's folder joined with "kiv-print-agent.log".
std::filesystem::path log_file_path();

// Installs the sink; cannot fail. Called once, before any record is written.
void init_logging();

// One line as the sink writes it, newline included.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message);
