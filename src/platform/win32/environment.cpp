// Windows side of environment changes: the system's block (what children and the WinHTTP
// download read) and the C runtime's copy (what getenv reads) alike.
#include "platform/environment.h"

#include <cstdlib>

#include "platform/win32/win32.h"

void set_environment_variable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str());
  _wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
}

void unset_environment_variable(const std::string& name) {
  SetEnvironmentVariableW(to_wide(name).c_str(), nullptr);
  _wputenv_s(to_wide(name).c_str(), L"");  // an empty value removes it from the C runtime's copy
}
