// The message-only window by which the installer, in the same user's session, asks the agent to end.
#pragma once

#include <functional>

#include "base/error.h"

// The installer finds the window with FindWindowExW(HWND_MESSAGE, 0, CONTROL_WINDOW_CLASS, title),
// where the title is CONTROL_WINDOW_TITLE_PREFIX followed by the user's SID in text form: a copy
// of another user never matches, even one whose windows share this desktop.
// resources/installer/ relies on both.
inline constexpr const char* CONTROL_WINDOW_CLASS = "KivPrintAgentControl";
inline constexpr const char* CONTROL_WINDOW_TITLE_PREFIX = "KivPrintAgent ";

enum class ControlWindow {
  listening,           // the window exists; WM_CLOSE to it runs the handler
  not_on_this_system,  // this system has no such window and no installer that would look for one
};

// Creates the window on a thread of its own and returns once it exists. `on_close` runs on that
// thread when the window gets WM_CLOSE; it is expected to end the process. Beside it a hidden
// top-level window hears the session's end (WM_ENDSESSION, which message-only windows never
// get) and runs `on_session_end` there, which must end the process before it returns.
Result<ControlWindow> start_control_window(std::function<void()> on_close, std::function<void()> on_session_end);
