// Where the agent's own files live, as the operating system tells it.
#pragma once

#include <filesystem>

#include "base/error.h"

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

// The user's per-user settings folder (roaming application data on Windows;
// $XDG_CONFIG_HOME, else $HOME/.config, elsewhere).
Result<std::filesystem::path> user_config_dir();

// The user's folder for temporary files.
std::filesystem::path temp_dir();
