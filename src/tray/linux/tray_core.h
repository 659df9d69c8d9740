// The Linux tray component's shared state: the item, its menu with its submenus' lines, and
// the queues between the bus thread and the callback thread.
#pragma once

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/linux/icon_pixmap.h"
#include "tray/linux/submenu_state.h"
#include "tray/tray_icon.h"

namespace tray_dbus {
inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
inline constexpr const char* MENU_PATH = "/MenuBar";
inline constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
inline constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
inline constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
}  // namespace tray_dbus

// The user's session bus; an error names why there is none.
Result<sd_bus*> open_session_bus();

// Identifiers in the exported menu: 0 the root, 1 and on the menu's lines in order. The
// lines of the menu's n-th submenu (from 0) take ENTRY_ID_BASE + n * ENTRY_ID_SPAN and on;
// no submenu comes near ENTRY_ID_SPAN lines.
inline constexpr int ENTRY_ID_BASE = 1000;
inline constexpr int ENTRY_ID_SPAN = 1000000;

struct MenuLine {
  enum class Kind { label, separator, item, submenu };
  Kind kind = Kind::item;
  std::string text;
  std::function<void()> action;  // items only
  Submenu submenu;               // submenus only
  SubmenuState shown;            // submenus only: their lines as the panel has them
  int first_entry_id = 0;        // submenus only: the identifier of the first of those
};

// A line of a submenu: the menu line holding it and its place among the submenu's lines.
struct EntryPlace {
  int parent = 0;
  std::size_t index = 0;
};

struct TrayCore {
  // Fixed before the bus thread starts.
  std::string tooltip;
  std::vector<Pixmap> pixmaps;
  std::string bus_name;
  sd_bus* bus = nullptr;  // used by the bus thread only, once it runs
  int wake_fd = -1;

  // Everything below is guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<MenuLine> menu;
  std::uint32_t revision = 1;
  std::deque<std::function<void()>> callbacks;
  std::vector<int> layout_changes;  // parents whose children changed, for the bus thread
  bool register_wanted = false;
  bool stopping = false;

  // The rest take the mutex held.
  void wake() const;
  void layout_changed(int parent);
  void queue_callback(std::function<void()> callback);
  // The menu line of identifier `id`; nothing for the root and for submenus' lines.
  const MenuLine* line_at(int id) const;
  std::optional<EntryPlace> entry_at(int id) const;
  // The panel opens the submenu of line `id`; other lines take no notice.
  void opened(int id);
  void clicked(int id);
  void closed(int id);

 private:
  MenuLine& line(int id) { return menu[static_cast<std::size_t>(id) - 1]; }
  void follow(int parent, SubmenuState::Step step);
  void fill(int parent);  // on the callback thread, the mutex free
};

// Exports the dbusmenu object at MENU_PATH.
int add_menu_object(sd_bus* bus, sd_bus_slot** slot, TrayCore* core);
// Exports the StatusNotifierItem object at ITEM_PATH.
int add_item_object(sd_bus* bus, sd_bus_slot** slot, TrayCore* core);
// Calls for a registration with the watcher whenever one takes its name on the bus.
int watch_for_watcher(sd_bus* bus, sd_bus_slot** slot, TrayCore* core);
// Asks the watcher to show the item; the first failure of the process is logged.
void register_item(TrayCore& core);
