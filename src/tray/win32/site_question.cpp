// The question on Windows: a top-most Yes/No box of the agent's own process. Its buttons
// carry the system's words, so the text says which is which.
#include "tray/site_question.h"

#include "platform/win32/win32.h"
#include "tray/texts.h"

namespace {

// What the box ends with when nobody answered; no button has this identifier.
constexpr int NO_ANSWER = 32000;

// A named CALLBACK, not a lambda: on 32-bit Windows the enumeration calls it as stdcall.
BOOL CALLBACK end_if_dialog(HWND window, LPARAM) {
  wchar_t name[16];
  if (GetClassNameW(window, name, 16) == 0 || lstrcmpW(name, L"#32770") != 0) return TRUE;
  EndDialog(window, NO_ANSWER);
  return FALSE;
}

// The box runs its own message loop on this thread, which dispatches the thread's timer here;
// the only dialog of this thread is the box (each question has a thread of its own).
void CALLBACK end_unanswered(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), end_if_dialog, 0);
}

}  // namespace

std::optional<bool> ask_at_till(const std::string& text, std::chrono::milliseconds patience) {
  const std::wstring body = to_wide(text + "\n\n是 = " + SITE_ALLOW_LABEL + "，否 = " + SITE_REFUSE_LABEL);
  const std::wstring title = to_wide(std::string(tray_text::MESSAGE_TITLE));
  // 否 is the default button: a stray Enter refuses rather than trusts.
  const UINT style = MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND | MB_DEFBUTTON2;
  UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(patience.count()), end_unanswered);
  // Without the timer the box could outlast its request: nobody is asked.
  if (timer == 0) return std::nullopt;
  int chosen = MessageBoxW(nullptr, body.c_str(), title.c_str(), style);
  KillTimer(nullptr, timer);
  if (chosen == IDYES) return true;
  if (chosen == IDNO) return false;
  return std::nullopt;
}
