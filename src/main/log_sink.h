// The process's log sink: a file beside the executable or in the user's folders, or standard
// error when none can be opened.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/file.h"
#include "platform/paths.h"

// The environment variable that sets the console fallback's level filter.
inline constexpr const char* LOG_FILTER_VARIABLE = "KIV_LOG";

// The log's places are the platform's (log_file_places): beside the executable, then the
// user's own folders.

// Installs the sink on the first place whose file opens, with one line on standard error when
// that is not beside the program; with none, on standard error. Cannot fail. Called once,
// before any record is written.
void init_logging();

// The file the sink writes, for "查看日志"; log_file_path() when there is none.
std::filesystem::path active_log_file();

// One line as the sink writes it, newline included.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message);

// The two sinks init_logging chooses between; exposed so tests can drive them.
// The file sink passes INFO and above and writes each record in one write; a record that does
// not fit whole (a full disk) is taken out of the file again. With a path, it
// opens that path anew when the file it holds was deleted or replaced.
std::unique_ptr<LogSink> make_file_sink(AppendFile file, std::filesystem::path path = {});
// Writes to standard error, with terminal colours when `colour` is set.
std::unique_ptr<LogSink> make_console_sink(bool colour, LogLevel min_level);

// The console's level from the filter variable's value: a level name in any case;
// INFO when unset or not understood.
LogLevel console_level_from(const char* value);
