// Win32 control window: a message-only window with its own message loop on its own thread.
#include "tray/control_window.h"

#include "platform/win32/win32.h"

#include <sddl.h>

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Handed over once, before the windows exist; they live as long as the process.
std::function<void()>* g_on_close = nullptr;
std::function<void()>* g_on_session_end = nullptr;

constexpr const wchar_t* SESSION_WINDOW_CLASS = L"KivPrintAgentSession";

std::unexpected<Error> fail_last_error(std::string_view step) {
  return fail(std::string(step) + ": " + os_error_text(GetLastError()));
}

// The SID of the user this process runs as, e.g. "S-1-5-21-...-1001".
Result<std::wstring> user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail_last_error("OpenProcessToken");
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  DWORD code = GetLastError();
  CloseHandle(token);
  if (!ok) {
    SetLastError(code);
    return fail_last_error("GetTokenInformation");
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail_last_error("ConvertSidToStringSidW");
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

LRESULT CALLBACK control_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    (*g_on_close)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION && wparam) {
    // The session may end the process as soon as this returns: the agent ends it first.
    (*g_on_session_end)();
    Sleep(INFINITE);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Hidden and top-level: only such windows hear that the session ends. Without it the agent
// still runs; the session then ends it as before.
void create_session_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = session_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = SESSION_WINDOW_CLASS;
  if (!RegisterClassW(&window_class)) return;
  CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance,
                  nullptr);
}

// Message-only: it needs no desktop, so it exists also where no display is (a service session,
// wine without X), and it gets no broadcasts. The installer looks for it among message-only
// windows (FindWindowExW with HWND_MESSAGE), which FindWindow alone does not search.
Result<void> create_control_window(const std::wstring& title) {
  std::wstring class_name = to_wide(CONTROL_WINDOW_CLASS);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = control_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (!RegisterClassW(&window_class)) return fail_last_error("RegisterClassW");
  HWND window = CreateWindowExW(0, class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  if (!window) return fail_last_error("CreateWindowExW");
  return {};
}

void control_window_thread(std::wstring title, std::promise<Result<void>> created) {
  auto window = create_control_window(title);
  bool ok = window.has_value();
  created.set_value(std::move(window));
  if (!ok) return;
  create_session_window();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

Result<ControlWindow> start_control_window(std::function<void()> on_close, std::function<void()> on_session_end) {
  auto sid = user_sid_text();
  if (!sid) return std::unexpected(sid.error());
  g_on_close = new std::function<void()>(std::move(on_close));
  g_on_session_end = new std::function<void()>(std::move(on_session_end));
  std::promise<Result<void>> created;
  auto done = created.get_future();
  try {
    std::thread(control_window_thread, to_wide(CONTROL_WINDOW_TITLE_PREFIX) + *sid, std::move(created)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn thread: ") + e.what());
  }
  auto window = done.get();
  if (!window) return std::unexpected(window.error());
  return ControlWindow::listening;
}
