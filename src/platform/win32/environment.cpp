// Windows side of the environment: read from the system's block, changed there (what children
// and the WinHTTP download read) and in the C runtime's copy alike.
#include "platform/environment.h"

#include <cstdlib>

#include "platform/win32/win32.h"

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  // Whatever its length: another thread may lengthen it between the two calls.
  std::wstring value;
  for (;;) {
    value.assign(n, L'\0');
    const DWORD written = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    if (written < n) {
      value.resize(written);
      return to_utf8(value);
    }
    n = written;
  }
}

void set_environment_variable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str());
  _wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
}

void unset_environment_variable(const std::string& name) {
  SetEnvironmentVariableW(to_wide(name).c_str(), nullptr);
  _wputenv_s(to_wide(name).c_str(), L"");  // an empty value removes it from the C runtime's copy
}
