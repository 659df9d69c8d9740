// The submenu's phases and what each of the panel's events does to them.
#include "tray/linux/submenu_state.h"

#include <utility>

SubmenuState::Step SubmenuState::opened() {
  if (phase_ == Phase::filling || phase_ == Phase::open) return {};
  phase_ = Phase::filling;
  return {.fill = true, .pick = std::nullopt, .redraw = false};
}

SubmenuState::Step SubmenuState::clicked(std::size_t index) {
  const SubmenuEntry& line = lines_.at(index);
  if (line.separator) return {};
  switch (phase_) {
    case Phase::open:
    case Phase::closed: return pick(line.id);
    case Phase::filling: held_ = line; return {};
    case Phase::outdated:
      // The printers, say, may have changed since these lines were listed.
      held_ = line;
      phase_ = Phase::filling;
      return {.fill = true, .pick = std::nullopt, .redraw = false};
  }
  return {};
}

SubmenuState::Step SubmenuState::filled(std::vector<SubmenuEntry> lines) {
  auto held = std::exchange(held_, std::nullopt);
  if (lines.empty()) {
    phase_ = Phase::outdated;
    return {};
  }
  lines_ = std::move(lines);
  if (held)
    for (const auto& line : lines_)
      if (!line.separator && line.id == held->id && line.text == held->text) return pick(line.id);
  phase_ = Phase::open;
  return {.fill = false, .pick = std::nullopt, .redraw = true};
}

void SubmenuState::closed() {
  if (phase_ == Phase::open) phase_ = Phase::closed;
}

void SubmenuState::chosen_elsewhere() {
  if (phase_ == Phase::open || phase_ == Phase::closed) phase_ = Phase::outdated;
}

SubmenuState::Step SubmenuState::pick(unsigned id) {
  // The mark moves at once; the pick's own work follows on the callback thread.
  for (auto& line : lines_) line.checked = !line.separator && line.id == id;
  phase_ = Phase::outdated;
  return {.fill = false, .pick = id, .redraw = true};
}
