// The icon's sources in the order they are tried.
#include "tray/tray_icon_source.h"

#include <system_error>

#include "tray/texts.h"

std::vector<std::filesystem::path> icon_candidates(const Result<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> candidates;
  if (executable && executable->has_parent_path())
    candidates.push_back(executable->parent_path() / tray_text::ICON_FILE_NAME);
  candidates.emplace_back(tray_text::ICON_FILE_NAME);
  return candidates;
}

std::optional<IconHandle> load_tray_icon(const Result<std::filesystem::path>& executable,
                                         const IconLoaders& loaders) {
  for (const auto& candidate : icon_candidates(executable)) {
    if (!loaders.exists(candidate)) continue;
    if (auto icon = loaders.load_file(candidate)) return icon;
  }
  return loaders.load_application();
}

IconLoaders system_icon_loaders() {
  return IconLoaders{
      .exists = [](const std::filesystem::path& path) {
        std::error_code ignored;
        return std::filesystem::exists(path, ignored);
      },
      .load_file = load_icon_file,
      .load_application = load_application_icon,
  };
}
