// The Linux tray component's shared state: the item, its menu, the chooser's popup entries
// and the queues between the bus thread and the callback thread.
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
#include <string_view>
#include <vector>

#include "tray/linux/icon_pixmap.h"
#include "tray/tray_icon.h"

namespace tray_dbus {
inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
inline constexpr const char* MENU_PATH = "/MenuBar";
inline constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
inline constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
inline constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
}  // namespace tray_dbus

// The menu item whose callback shows the printer chooser's popup. A tray menu on these
// desktops cannot be popped up at the cursor by the program, so the popup's entries hang
// below this item as its submenu instead.
inline constexpr std::string_view CHOOSER_ITEM_TEXT = "指定打印机";

// The user's session bus; an error names why there is none.
Result<sd_bus*> open_session_bus();

// Identifiers in the exported menu: 0 the root, 1 and on the menu's lines in order,
// POPUP_ID_BASE + index the popup entries below the chooser's item.
inline constexpr int POPUP_ID_BASE = 1000;

struct MenuLine {
  enum class Kind { label, separator, item };
  Kind kind = Kind::item;
  std::string text;
  std::function<void()> action;
  bool holds_popup = false;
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
  std::vector<PopupEntry> popup;  // the chooser's entries as last shown
  std::uint32_t revision = 1;
  bool popup_waiting = false;  // track_popup_menu waits for a pick
  bool popup_fresh = false;    // ... and its entries were not closed since they were shown
  std::optional<unsigned> picked;
  bool dismissed = false;
  std::optional<PopupEntry> early_pick;  // picked while nothing waited: the next popup takes it
  bool chooser_queued = false;
  std::deque<std::function<void()>> callbacks;
  std::vector<int> layout_changes;  // parents whose children changed, for the bus thread
  bool register_wanted = false;
  bool stopping = false;

  // The rest take the mutex held.
  void wake() const;
  void layout_changed(int parent);
  void queue_callback(std::function<void()> callback);
  int popup_parent() const;  // the chooser item's identifier, 0 without one
  // The user opened the chooser's submenu: list the printers afresh unless a fresh list is up.
  void open_chooser(bool always);
  void clicked(int id);
  void closed(int id);
};

// Exports the dbusmenu object at MENU_PATH.
int add_menu_object(sd_bus* bus, sd_bus_slot** slot, TrayCore* core);
// Exports the StatusNotifierItem object at ITEM_PATH.
int add_item_object(sd_bus* bus, sd_bus_slot** slot, TrayCore* core);
// Calls for a registration with the watcher whenever one takes its name on the bus.
int watch_for_watcher(sd_bus* bus, sd_bus_slot** slot, TrayCore* core);
// Asks the watcher to show the item; the first failure of the process is logged.
void register_item(TrayCore& core);
