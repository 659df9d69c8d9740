// POSIX side of the agent's paths: /proc/self/exe, XDG config folder, TMPDIR.
#include "platform/paths.h"


#include <cstdlib>
#include <system_error>

#include "platform/posix/os_error.h"

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return path;
}

Result<std::filesystem::path> user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config";
  return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

std::filesystem::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}
