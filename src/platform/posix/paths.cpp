// POSIX side of the agent's paths: /proc/self/exe, XDG config folder, TMPDIR.
#include "platform/paths.h"

#include <unistd.h>

#include <system_error>

#include "base/os_error_text.h"
#include "platform/environment.h"

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(describe_os_error(ec.message(), ec.value()));
  return path;
}

Result<std::filesystem::path> user_config_dir() {
  if (auto xdg = environment_setting({"XDG_CONFIG_HOME"})) return std::filesystem::path(*xdg);
  if (auto home = environment_setting({"HOME"})) return std::filesystem::path(*home) / ".config";
  return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

std::filesystem::path temp_dir() {
  auto tmp = environment_setting({"TMPDIR"});
  return tmp ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp");
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }
