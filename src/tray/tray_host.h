// What the tray's menu actions need from the machine; tests hand in fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

struct TrayHost {
  std::function<std::vector<std::string>()> list_printers;
  std::function<void(const std::string& title, const std::string& text)> show_message;
  std::function<Result<>(const AppConfig&)> save_config;
  std::filesystem::path log_file;  // where the log sink writes
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<void(const std::filesystem::path&)> open_in_text_editor;
};

// The real printers, windows, configuration file and processes, with the sink's `log_file`.
TrayHost system_tray_host(std::filesystem::path log_file);
