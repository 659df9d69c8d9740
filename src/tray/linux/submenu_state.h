// One submenu as a panel has it: its lines and how far the panel has got with them. A panel
// may show lines it never asked for afresh, so a click on outdated lines asks again first.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tray/tray_icon.h"

class SubmenuState {
 public:
  enum class Phase {
    outdated,  // the lines on show, if any, are from an earlier opening
    filling,   // the lines are being asked for
    open,      // fresh lines on show: a click picks
    closed,    // the panel closed them since: a click still picks, the next opening asks again
  };

  // What the caller does after an event.
  struct Step {
    bool fill = false;             // ask for the lines, then hand them to filled()
    std::optional<unsigned> pick;  // hand this identifier to the submenu's `picked`
    bool redraw = false;           // the lines or their check marks changed
  };

  Phase phase() const { return phase_; }
  const std::vector<SubmenuEntry>& lines() const { return lines_; }

  // The panel opens the submenu.
  Step opened();
  // A click on lines()[index]. On outdated lines it is held and taken only if the fresh
  // lines have the same line (identifier and text) too.
  Step clicked(std::size_t index);
  // The lines asked for came. None: the old lines stay on show, outdated.
  Step filled(std::vector<SubmenuEntry> lines);
  // The panel closed the menu or this submenu.
  void closed();
  // Another item was chosen, as a click elsewhere ends a popup menu.
  void chosen_elsewhere();

 private:
  Step pick(unsigned id);

  Phase phase_ = Phase::outdated;
  std::vector<SubmenuEntry> lines_;
  std::optional<SubmenuEntry> held_;  // while filling: a click on the outdated lines
};
