// The program's entry on Windows: a GUI program's wWinMain, its arguments split by the system's
// own rules and handed on as UTF-8.
#include "platform/program_entry.h"

#include "platform/win32/win32.h"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(argv[i]));
    LocalFree(argv);
  }
  return program_main(std::move(args));
}
