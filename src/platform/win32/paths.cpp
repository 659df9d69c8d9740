// Windows side of the agent's paths: GetModuleFileNameW, the roaming application-data folder,
// GetTempPath2W or GetTempPathW.
#include "platform/paths.h"

#include "base/log.h"
#include "platform/file.h"

#include "platform/win32/win32.h"
// After <windows.h>, which it needs.
#include <shlobj.h>

Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail_os();
    // A full buffer means the path may have been cut short.
    if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
    if (buffer.size() >= 32768) return fail_os(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path log_file_path() {
  auto executable = executable_path();
  if (!executable || !executable->has_parent_path()) return std::filesystem::path(LOG_FILE_NAME);
  return executable->parent_path() / LOG_FILE_NAME;
}

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &folder);
  // The shell hands out the string even on some failures; it is ours to free either way.
  std::wstring text = SUCCEEDED(hr) && folder != nullptr ? std::wstring(folder) : std::wstring();
  CoTaskMemFree(folder);
  if (FAILED(hr)) return fail_os(static_cast<DWORD>(hr));
  return std::filesystem::path(text);
}

}  // namespace

std::vector<std::filesystem::path> log_file_places() {
  std::vector<std::filesystem::path> places{log_file_path()};
  // A folder that takes no files (the zip unpacked under Program Files): the user's own.
  if (auto local = known_folder(FOLDERID_LocalAppData))
    places.push_back(*local / L"KivPrintAgent" / path_from_utf8(LOG_FILE_NAME));
  return places;
}

void make_log_folder(const std::filesystem::path& file) {
  std::error_code ec;
  if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
}

Result<std::filesystem::path> user_config_dir() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  // The shell hands out the string even on some failures; it is ours to free either way.
  std::wstring text = SUCCEEDED(hr) && folder != nullptr ? std::wstring(folder) : std::wstring();
  CoTaskMemFree(folder);
  if (FAILED(hr)) return fail_os(static_cast<DWORD>(hr));
  return std::filesystem::path(text);
}

std::filesystem::path temp_dir() {
  // GetTempPath2W (newer systems) keeps SYSTEM's files out of the shared folder; older ones
  // and wine lack it.
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer)
                                            : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L".");
  return std::filesystem::path(std::wstring(buffer, n));
}
