// The question on Windows: a top-most Yes/No box of the agent's own process. Its buttons
// carry the system's words, so the text says which is which.
#include "tray/site_question.h"

#include "platform/win32/win32.h"
#include "tray/texts.h"

namespace {

// user32's MessageBoxTimeoutW is exported but not declared by the SDK headers; it closes the
// box by itself, which the plain MessageBoxW cannot do from outside.
using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

}  // namespace

std::optional<bool> ask_at_till(const std::string& text, std::chrono::milliseconds patience) {
  const std::wstring body = to_wide(text + "\n\n是 = " + SITE_ALLOW_LABEL + "，否 = " + SITE_REFUSE_LABEL);
  const std::wstring title = to_wide(std::string(tray_text::MESSAGE_TITLE));
  const UINT style = MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND | MB_DEFBUTTON2;
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto timed = user32 == nullptr ? nullptr
                                 : reinterpret_cast<MessageBoxTimeoutFn>(
                                       reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxTimeoutW")));
  // Without the timed box there is no way to withdraw the question: nobody is asked.
  if (timed == nullptr) return std::nullopt;
  int chosen = timed(nullptr, body.c_str(), title.c_str(), style, 0, static_cast<DWORD>(patience.count()));
  if (chosen == IDYES) return true;
  if (chosen == IDNO) return false;
  return std::nullopt;  // 32000: its time ran out
}
