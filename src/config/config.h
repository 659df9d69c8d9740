// The agent's settings and their TOML file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

struct AppConfig {
  std::string printer_name;  // empty: no fixed printer
  std::uint16_t listen_port = 13528;
  std::uint32_t paper_width = 32;
  bool auto_start = false;  // stored only
};

// Full path of the configuration file; creates nothing.
std::filesystem::path config_path();

// The settings from the file, or the defaults (with one WARN record when the file is
// present but unusable). Never fails.
AppConfig load_config();

// Writes `config` to the file, creating its folder.
Result<> save_config(const AppConfig& config);
