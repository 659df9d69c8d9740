// The printer chooser: a submenu of the installed printers; the pick is stored and saved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async/shared_config.h"
#include "tray/tray_icon.h"
#include "tray/tray_host.h"

// Identifier 1 is the system default, 0 the separator, index + 2 each printer. An entry
// is checked when it is exactly the current choice (an empty `current` is the default).
std::vector<SubmenuEntry> chooser_entries(const std::vector<std::string>& printers, const std::string& current);

// A pick turned into the printer to store and the entry's text.
struct PrinterChoice {
  std::string printer_name;  // empty: the system default
  std::string label;
};

// Nothing for 0 (dismissed) and for an identifier with no printer behind it.
std::optional<PrinterChoice> choice_for(unsigned id, const std::vector<std::string>& printers);

// Stores the choice under the write lock and saves the whole record while holding it; a
// failed save is logged and the change is kept. Then logs and tells the user.
void apply_choice(SharedConfig& config, const PrinterChoice& choice, const TrayHost& host);

// "指定打印机": each opening lists the printers (with none it tells the user and shows
// nothing), and a pick is read against the printers that opening listed. `config` and
// `host` must outlive the submenu.
Submenu printer_chooser(SharedConfig& config, const TrayHost& host);
