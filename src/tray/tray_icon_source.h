// Where the tray's icon comes from: the icon file beside the executable, in the current
// directory, then the application's own icon.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "tray/tray_icon.h"

struct IconLoaders {
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<std::optional<IconHandle>(const std::filesystem::path&)> load_file;
  std::function<std::optional<IconHandle>()> load_application;
};

// The icon files to try, in order; the executable's folder is left out when unknown.
std::vector<std::filesystem::path> icon_candidates(const Result<std::filesystem::path>& executable);

// The first icon that loads: each candidate that exists, then the application's own.
std::optional<IconHandle> load_tray_icon(const Result<std::filesystem::path>& executable,
                                         const IconLoaders& loaders);

// The real files and the application's own icon.
IconLoaders system_icon_loaders();
