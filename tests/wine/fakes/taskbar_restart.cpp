// Test helper: plays an Explorer restart for the agent's tray icon. "forget" removes the
// icon of the agent's hidden window from the notification area, as a crashing Explorer
// loses it; "announce" broadcasts "TaskbarCreated", as a new Explorer does.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  if (std::wcscmp(argv[1], L"announce") == 0) {
    return PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0) ? 0 : 1;
  }
  HWND window = FindWindowW(L"KivTrayIconWindow", nullptr);
  if (window == nullptr) return 1;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_DELETE, &data) ? 0 : 1;
}
