// POSIX side of the agent's paths: /proc/self/exe, XDG config and state folders, TMPDIR.
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "base/os_error_text.h"
#include "platform/environment.h"

namespace {

// Packages own these trees and their removal must leave nothing behind, so a log is never
// written there, not even by root, who may write anywhere.
bool is_system_folder(const std::filesystem::path& folder) {
  constexpr std::array<std::string_view, 6> TREES = {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/opt"};
  auto text = folder.lexically_normal().string();
  for (auto tree : TREES)
    if (text == tree || text.starts_with(std::string(tree) + "/")) return true;
  return false;
}

bool takes_our_files(const std::filesystem::path& folder) {
  return !is_system_folder(folder) && ::access(folder.c_str(), W_OK) == 0;
}

// $XDG_STATE_HOME/kiv-print-agent (XDG ignores a relative value), then
// ~/.local/state/kiv-print-agent.
std::vector<std::filesystem::path> state_folders() {
  std::vector<std::filesystem::path> folders;
  auto xdg = environment_setting({"XDG_STATE_HOME"});
  auto home = environment_setting({"HOME"});
  if (xdg && xdg->starts_with('/')) folders.push_back(std::filesystem::path(*xdg) / "kiv-print-agent");
  if (home && home->starts_with('/'))
    folders.push_back(std::filesystem::path(*home) / ".local" / "state" / "kiv-print-agent");
  return folders;
}

// The first state folder there is or that can be made.
std::optional<std::filesystem::path> state_folder() {
  for (const auto& folder : state_folders()) {
    make_log_folder(folder / LOG_FILE_NAME);
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0) return folder;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(describe_os_error(ec.message(), ec.value()));
  return path;
}

std::filesystem::path log_file_path() {
  auto executable = executable_path();
  if (!executable || !executable->has_parent_path()) return std::filesystem::path(LOG_FILE_NAME);
  auto folder = executable->parent_path();
  if (!takes_our_files(folder))
    if (auto state = state_folder()) return *state / LOG_FILE_NAME;
  return folder / LOG_FILE_NAME;
}

std::vector<std::filesystem::path> log_file_places() {
  std::vector<std::filesystem::path> places{log_file_path()};
  for (const auto& folder : state_folders())
    if (folder / LOG_FILE_NAME != places.front()) places.push_back(folder / LOG_FILE_NAME);
  return places;
}

void make_log_folder(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

Result<std::filesystem::path> user_config_dir() {
  // The XDG rules ignore a relative value: it would name a different folder in every
  // working directory.
  if (auto xdg = environment_setting({"XDG_CONFIG_HOME"}); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg);
  if (auto home = environment_setting({"HOME"})) return std::filesystem::path(*home) / ".config";
  return fail("neither an absolute XDG_CONFIG_HOME nor HOME is set");
}

std::filesystem::path temp_dir() {
  auto tmp = environment_setting({"TMPDIR"});
  return tmp ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp");
}
