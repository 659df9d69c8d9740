// The printer chooser's entries, the meaning of a pick, and storing it.
#include "tray/chooser.h"

#include <memory>

#include "base/log.h"
#include "tray/texts.h"

using namespace tray_text;

namespace {
constexpr unsigned DEFAULT_ID = 1;
constexpr unsigned FIRST_PRINTER_ID = 2;
}  // namespace

std::vector<SubmenuEntry> chooser_entries(const std::vector<std::string>& printers, const std::string& current) {
  std::vector<SubmenuEntry> entries;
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

Submenu printer_chooser(SharedConfig& config, const TrayHost& host) {
  // The tray runs `fill` and `picked` one at a time on one thread, so the list needs no lock.
  auto listed = std::make_shared<std::vector<std::string>>();
  auto fill = [&config, &host, listed] {
    *listed = host.list_printers();
    if (listed->empty()) {
      host.show_message(std::string(MESSAGE_TITLE), std::string(NO_PRINTER_INSTALLED));
      return std::vector<SubmenuEntry>{};
    }
    // The read lock only for the copy: never held while the menu is open.
    std::string current = config.read_blocking()->printer_name;
    return chooser_entries(*listed, current);
  };
  auto picked = [&config, &host, listed](unsigned id) {
    if (auto choice = choice_for(id, *listed)) apply_choice(config, *choice, host);
  };
  return Submenu{.fill = fill, .picked = picked};
}
