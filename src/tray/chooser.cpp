// The printer chooser's entries, the meaning of a pick, and storing it.
#include "tray/chooser.h"

#include "base/log.h"
#include "tray/texts.h"

using namespace tray_text;

namespace {
constexpr unsigned DEFAULT_ID = 1;
constexpr unsigned FIRST_PRINTER_ID = 2;
}  // namespace

std::vector<PopupEntry> chooser_entries(const std::vector<std::string>& printers, const std::string& current) {
  std::vector<PopupEntry> entries;
  entries.push_back(
      {.id = DEFAULT_ID, .text = std::string(SYSTEM_DEFAULT), .checked = current.empty(), .separator = false});
  entries.push_back({.id = 0, .text = {}, .checked = false, .separator = true});
  for (std::size_t i = 0; i < printers.size(); ++i)
    entries.push_back({.id = static_cast<unsigned>(i) + FIRST_PRINTER_ID,
                       .text = printers[i],
                       .checked = printers[i] == current,
                       .separator = false});
  return entries;
}

std::optional<PrinterChoice> choice_for(unsigned id, const std::vector<std::string>& printers) {
  if (id == DEFAULT_ID) return PrinterChoice{"", std::string(SYSTEM_DEFAULT)};
  if (id < FIRST_PRINTER_ID || id - FIRST_PRINTER_ID >= printers.size()) return std::nullopt;
  const std::string& name = printers[id - FIRST_PRINTER_ID];
  return PrinterChoice{name, name};
}

void apply_choice(SharedConfig& config, const PrinterChoice& choice, const TrayHost& host) {
  {
    // Held across the save: requests that arrive meanwhile wait until the file is written.
    auto held = config.write_blocking();
    held->printer_name = choice.printer_name;
    if (auto saved = host.save_config(*held); !saved)
      log_warn(log_target::tray, std::string(SAVE_FAILED) + saved.error().description);
  }
  log_info(log_target::tray, std::string(PRINTER_CHOSEN) + choice.label);
  host.show_message(std::string(MESSAGE_TITLE), std::string(PRINTER_SET) + choice.label);
}

void choose_printer(SharedConfig& config, const TrayHost& host) {
  auto printers = host.list_printers();
  if (printers.empty()) {
    host.show_message(std::string(MESSAGE_TITLE), std::string(NO_PRINTER_INSTALLED));
    return;
  }
  // The read lock only for the copy: never held while the menu is open.
  std::string current = config.read_blocking()->printer_name;
  auto choice = choice_for(host.track_popup_menu(chooser_entries(printers, current)), printers);
  if (choice) apply_choice(config, *choice, host);
}
