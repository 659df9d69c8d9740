// The tray thread's body: the icon, its menu, then idling for the rest of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "async/shared_config.h"
#include "tray/tray_icon.h"
#include "tray/menu.h"

// Creates the icon (a second time with the short tooltip when the first fails) and adds
// `menu`; gives the tray or the error that stopped it.
Result<TrayIcon> build_tray(std::uint16_t port, const TrayIconImage& icon, std::vector<TrayMenuEntry> menu);

// Shows the icon and menu and never returns while they stand; returns only the error that
// kept the tray from being built. "查看日志" opens `log_file`, the file the log sink writes.
// `on_shown` runs once the icon and menu stand.
Error run_tray(std::shared_ptr<SharedConfig> config, std::uint16_t port, std::filesystem::path log_file,
               std::function<void()> on_shown = {});
