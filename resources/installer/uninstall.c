/* uninstall.exe: runs the installer's uninstaller (uninstall-core.exe beside it) in place and
   returns its exit status once it has finished, so that a script sees the outcome. */
#include <windows.h>

/* NSIS uninstallers started without "_?=" copy themselves to %TEMP%, start the copy and return
   at once, leaving the copy behind. Given "_?=FOLDER" as the last argument they run where they
   are and are waited for; a running uninstaller cannot delete its own file, so the two files
   that were running (the core and this one) are removed here once they have ended. */

#define CORE L"uninstall-core.exe"

static wchar_t *after_program_name(wchar_t *line) {
  /* The rules of the C runtime for the first argument: quoted, or up to the first blank. */
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

/* wsprintfW stops at 1024 characters; paths and arguments may be longer. */
static void join(wchar_t *out, const wchar_t *const *parts) {
  *out = 0;
  for (; *parts; ++parts) lstrcatW(out, *parts);
}

static void delete_when_free(const wchar_t *path) {
  /* An image that has just ended may stay locked for a moment. */
  for (int i = 0; i < 50; ++i) {
    if (DeleteFileW(path) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
    Sleep(100);
  }
}

/* This exe cannot delete itself; cmd, from the system folder, removes it and then the folder
   (only if it is empty, so a user's own files keep it) as soon as this process has ended. */
static void remove_self_after_exit(const wchar_t *self, const wchar_t *folder) {
  static wchar_t line[3 * MAX_PATH + 400], system[MAX_PATH], cmd[MAX_PATH + 16];
  if (!GetSystemDirectoryW(system, MAX_PATH)) return;
  join(cmd, (const wchar_t *[]){system, L"\\cmd.exe", NULL});
  join(line, (const wchar_t *[]){L"\"", cmd, L"\" /D /Q /C for /L %i in (1,1,100) do (del /F /Q \"", self,
                                 L"\" 2>nul & if not exist \"", self, L"\" (rmdir \"", folder,
                                 L"\" 2>nul & exit) else ping -n 2 127.0.0.1 >nul)", NULL});
  STARTUPINFOW si = {0};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (CreateProcessW(cmd, line, NULL, NULL, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, NULL, system,
                     &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR unused, int show) {
  static wchar_t self[MAX_PATH], folder[MAX_PATH], core[MAX_PATH + 32], line[32768];
  DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  lstrcpyW(folder, self);
  wchar_t *slash = folder + lstrlenW(folder);
  while (slash > folder && *slash != L'\\') --slash;
  *slash = 0;
  join(core, (const wchar_t *[]){folder, L"\\" CORE, NULL});

  const wchar_t *args = after_program_name(GetCommandLineW());
  if (lstrlenW(args) + lstrlenW(core) + lstrlenW(folder) + 16 >= (int)(sizeof line / sizeof *line)) return 2;
  join(line, (const wchar_t *[]){L"\"", core, L"\" ", args, L" _?=", folder, NULL});
  STARTUPINFOW si = {0};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(core, line, NULL, NULL, FALSE, 0, NULL, folder, &si, &pi)) return 2;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  /* The core removed everything else when it succeeded; it leaves the entry and its own file
     when it failed, so that the uninstall can be run again. */
  if (status == 0) {
    delete_when_free(core);
    remove_self_after_exit(self, folder);
  }
  return (int)status;
}
