// Windows: the console's control events (a GUI program gets them when it has a console).
#include "platform/end_requests.h"

#include <memory>

#include "platform/win32/win32.h"

namespace {

// Set once, before the handler is installed; it lives as long as the process.
std::function<void(std::string_view)>* g_on_end = nullptr;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: (*g_on_end)("CTRL_C_EVENT"); return TRUE;
    case CTRL_BREAK_EVENT: (*g_on_end)("CTRL_BREAK_EVENT"); return TRUE;
    case CTRL_CLOSE_EVENT: (*g_on_end)("CTRL_CLOSE_EVENT"); break;
    case CTRL_LOGOFF_EVENT: (*g_on_end)("CTRL_LOGOFF_EVENT"); break;
    case CTRL_SHUTDOWN_EVENT: (*g_on_end)("CTRL_SHUTDOWN_EVENT"); break;
    default: return FALSE;
  }
  // The system ends the process once this returns: the agent's own end finishes first.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void hold_end_requests() {}

Result<> watch_end_requests(std::function<void(std::string_view name)> on_end) {
  g_on_end = new std::function<void(std::string_view)>(std::move(on_end));
  if (!SetConsoleCtrlHandler(on_control, TRUE)) return fail_os();
  return {};
}
