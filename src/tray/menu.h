// The tray's texts built from the port, its menu model and the actions behind the menu.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/shared_config.h"
#include "tray/tray_host.h"
#include "tray/tray_icon.h"

std::string tray_tooltip(std::uint16_t port);
// The first menu line, with the agent's version and the port.
std::string tray_label(std::uint16_t port);
// The status box's text: the port and the printers numbered from 1.
std::string status_text(std::uint16_t port, const std::vector<std::string>& printers);

struct TrayMenuEntry {
  enum class Kind { label, separator, item, submenu };
  Kind kind;
  std::string text;              // empty for a separator
  std::function<void()> action;  // set for items only
  Submenu submenu;               // set for submenus only
};

struct TrayActions {
  std::function<void()> show_status;
  std::function<void()> open_log;
  Submenu choose_printer;
  std::function<void()> quit_agent;
};

// The seven entries of the menu, top to bottom.
std::vector<TrayMenuEntry> tray_menu(std::uint16_t port, TrayActions actions);

// The actions over `host`; the status action reports `port`, the chooser changes `config`.
TrayActions tray_actions(std::shared_ptr<SharedConfig> config, std::uint16_t port,
                         std::shared_ptr<const TrayHost> host);

// "运行状态": lists the printers and shows them with the port.
void show_status(std::uint16_t port, const TrayHost& host);
// "查看日志": opens the host's log file, or says that there is none yet.
void open_log(const TrayHost& host);
// "退出": logs the choice, then asks the agent to end (status 0 once the jobs being sent are
// done); returns meanwhile.
void quit_agent();
