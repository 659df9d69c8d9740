// Test helper: prints in UTF-8 the text of the open message box whose title is its one
// argument (the box's first static control with a text); exit status 1 when there is none.
#include <windows.h>

#include <string>

namespace {

struct Search {
  const wchar_t* title;
  std::wstring text;
  bool found = false;
};

std::wstring window_text(HWND window) {
  wchar_t buffer[4096];
  const int n = GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

BOOL CALLBACK visit_child(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t name[64];
  GetClassNameW(child, name, 64);
  std::wstring text = window_text(child);
  if (lstrcmpiW(name, L"Static") != 0 || text.empty()) return TRUE;
  search->text = text;
  search->found = true;
  return FALSE;
}

BOOL CALLBACK visit_top(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (window_text(window) != search->title) return TRUE;
  EnumChildWindows(window, visit_child, param);
  return search->found ? FALSE : TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  Search search{argv[1], {}};
  EnumWindows(visit_top, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return 1;
  const int n = WideCharToMultiByte(CP_UTF8, 0, search.text.data(), static_cast<int>(search.text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, search.text.data(), static_cast<int>(search.text.size()), out.data(), n, nullptr,
                      nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  return 0;
}
