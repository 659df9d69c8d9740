// The tray's texts, its menu model and the actions behind the menu entries.
#include "tray/menu.h"

#include "async/agent_end.h"
#include "base/build_info.h"
#include "base/log.h"
#include "tray/chooser.h"
#include "tray/texts.h"

using namespace tray_text;

std::string tray_tooltip(std::uint16_t port) { return std::string(TOOLTIP_PREFIX) + std::to_string(port); }

std::string tray_label(std::uint16_t port) {
  return std::string(LABEL_PREFIX) + build_info::version + " (:" + std::to_string(port) + ")";
}

std::string status_text(std::uint16_t port, const std::vector<std::string>& printers) {
  std::string lines;
  for (std::size_t i = 0; i < printers.size(); ++i) {
    if (i > 0) lines += '\n';
    lines += "  " + std::to_string(i + 1) + ". " + printers[i];
  }
  if (printers.empty()) lines = NO_PRINTER_LINE;
  return std::string(STATUS_HEAD) + std::to_string(port) + std::string(STATUS_PRINTERS) + lines;
}

std::vector<TrayMenuEntry> tray_menu(std::uint16_t port, TrayActions actions) {
  using Kind = TrayMenuEntry::Kind;
  std::vector<TrayMenuEntry> menu;
  menu.push_back({Kind::label, tray_label(port), {}, {}});
  menu.push_back({Kind::separator, "", {}, {}});
  menu.push_back({Kind::item, std::string(ITEM_STATUS), std::move(actions.show_status), {}});
  menu.push_back({Kind::item, std::string(ITEM_LOG), std::move(actions.open_log), {}});
  menu.push_back({Kind::submenu, std::string(ITEM_PRINTER), {}, std::move(actions.choose_printer)});
  menu.push_back({Kind::separator, "", {}, {}});
  menu.push_back({Kind::item, std::string(ITEM_QUIT), std::move(actions.quit_agent), {}});
  return menu;
}

namespace {

// The chooser's submenu, holding on to what it reads and changes.
Submenu chooser_over(std::shared_ptr<SharedConfig> config, std::shared_ptr<const TrayHost> host) {
  auto chooser = std::make_shared<const Submenu>(printer_chooser(*config, *host));
  return Submenu{
      .fill = [config, host, chooser] { return chooser->fill(); },
      .picked = [config, host, chooser](unsigned id) { chooser->picked(id); },
  };
}

}  // namespace

TrayActions tray_actions(std::shared_ptr<SharedConfig> config, std::uint16_t port,
                         std::shared_ptr<const TrayHost> host) {
  return TrayActions{
      .show_status = [port, host] { show_status(port, *host); },
      .open_log = [host] { open_log(*host); },
      .choose_printer = chooser_over(std::move(config), host),
      .quit_agent = [] { quit_agent(); },
  };
}

void show_status(std::uint16_t port, const TrayHost& host) {
  host.show_message(std::string(STATUS_TITLE), status_text(port, host.list_printers()));
}

void open_log(const TrayHost& host) {
  if (!host.exists(host.log_file)) {
    host.show_message(std::string(MESSAGE_TITLE), std::string(LOG_MISSING));
    return;
  }
  host.open_in_text_editor(host.log_file);
}

void quit_agent() {
  // The sink writes each record at once, so the record is in the file before the exit.
  log_info(log_target::tray, QUIT_RECORD);
  request_agent_end();
}
