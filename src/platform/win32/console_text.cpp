// The OEM code page is the one console programs write to pipes with (cmd, wmic, PowerShell
// unless told otherwise); the ANSI code page is for GUI programs and files.
#include "platform/console_text.h"

#include "platform/win32/win32.h"

std::string console_text_to_utf8(std::string_view bytes) { return code_page_to_utf8(bytes, GetOEMCP()); }

bool standard_error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
