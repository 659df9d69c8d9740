// The system's requests that the agent end: SIGTERM, SIGINT and SIGHUP on POSIX; Ctrl+C, the
// console's close, log-off and shut-down on Windows. Taken from their default action (the
// process ending at once) and handed to the agent instead.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

// Keeps the requests from ending the process while nobody watches for them yet. POSIX: call
// before any thread starts, so that every thread inherits it.
void hold_end_requests();

// Runs `on_end` with the request's name ("SIGTERM", "CTRL_CLOSE_EVENT" ...) for each request,
// on a thread of the system's or of its own. The process ends once `on_end` ends it: on
// Windows the system ends it anyway when `on_end` returns for a close, log-off or shut-down.
Result<> watch_end_requests(std::function<void(std::string_view name)> on_end);
