// Building the tray and keeping it for the life of the process.
#include "tray/tray.h"

#include <chrono>
#include <thread>

#include "config/config.h"
#include "platform/paths.h"
#include "printer/discovery.h"
#include "tray/texts.h"
#include "tray/tray_icon_source.h"

namespace {

Result<> add_entry(TrayIcon& tray, TrayMenuEntry& entry) {
  switch (entry.kind) {
    case TrayMenuEntry::Kind::label: return tray.add_label(entry.text);
    case TrayMenuEntry::Kind::separator: return tray.add_separator();
    case TrayMenuEntry::Kind::item: return tray.add_item(entry.text, std::move(entry.action));
    case TrayMenuEntry::Kind::submenu: return tray.add_submenu(entry.text, std::move(entry.submenu));
  }
  return {};
}

}  // namespace

TrayHost system_tray_host(std::filesystem::path log_file) {
  return TrayHost{
      .list_printers = list_printers,
      .show_message = show_message,
      .save_config = save_config,
      .log_file = std::move(log_file),
      .exists = [](const std::filesystem::path& path) {
        std::error_code ignored;
        return std::filesystem::exists(path, ignored);
      },
      .open_in_text_editor = open_in_text_editor,
  };
}

Result<TrayIcon> build_tray(std::uint16_t port, const TrayIconImage& icon, std::vector<TrayMenuEntry> menu) {
  auto tray = TrayIcon::create(tray_tooltip(port), icon);
  // The second attempt keeps the icon: only the tooltip changes.
  if (!tray) tray = TrayIcon::create(std::string(tray_text::TOOLTIP_SHORT), icon);
  if (!tray) return tray;
  for (auto& entry : menu)
    if (auto added = add_entry(*tray, entry); !added) return std::unexpected(added.error());
  return tray;
}

Error run_tray(std::shared_ptr<SharedConfig> config, std::uint16_t port, std::filesystem::path log_file,
               std::function<void()> on_shown) {
  auto icon = load_tray_icon(executable_path(), system_icon_loaders());
  // No icon found: an empty resource name, which no resource bears, so creation says why.
  TrayIconImage image = icon ? TrayIconImage(*icon) : TrayIconImage(std::string());
  auto host = std::make_shared<const TrayHost>(system_tray_host(std::move(log_file)));
  auto tray = build_tray(port, image, tray_menu(port, tray_actions(std::move(config), port, host)));
  if (!tray) return tray.error();
  if (on_shown) on_shown();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
