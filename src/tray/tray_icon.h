// The notification-area icon with its popup menu, and the other windows the tray shows.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

// A loaded icon (an HICON on Windows).
struct IconHandle {
  void* handle = nullptr;
};

// Loads an icon file at 64 by 64 pixels; nothing when it cannot.
std::optional<IconHandle> load_icon_file(const std::filesystem::path& path);

// Loads the application's own icon at 64 by 64 pixels: the executable's icon resource on
// Windows, the icon file installed with the program on Linux; nothing when it cannot.
std::optional<IconHandle> load_application_icon();

// One line of a submenu: a separator, or a text with its identifier (never 0).
struct SubmenuEntry {
  unsigned id = 0;
  std::string text;
  bool checked = false;
  bool separator = false;
};

// A submenu whose lines are asked for each time it opens.
struct Submenu {
  // The lines to show; none: the submenu shows nothing new.
  std::function<std::vector<SubmenuEntry>()> fill;
  // Takes the identifier of the line picked from what `fill` last gave.
  std::function<void(unsigned)> picked;
};

// What the icon shows: a loaded icon, or the name of an icon resource of the executable
// that creation loads itself.
using TrayIconImage = std::variant<IconHandle, std::string>;

// The icon in the notification area and its menu; both stay while the object lives.
// A release of either mouse button over the icon opens the menu at the cursor; a chosen
// item's callback runs on the component's own callback thread, one at a time, in the
// order chosen; so do a submenu's `fill` and `picked`. Errors begin with their cause,
// e.g. "Error setting tooltip: 5".
class TrayIcon {
 public:
  struct State;

  static Result<TrayIcon> create(const std::string& tooltip, const TrayIconImage& icon);

  TrayIcon(TrayIcon&&) noexcept;
  TrayIcon& operator=(TrayIcon&&) noexcept;
  ~TrayIcon();

  // Each appends at the end of the menu. A label is a disabled line.
  Result<> add_label(const std::string& text);
  Result<> add_separator();
  Result<> add_item(const std::string& text, std::function<void()> callback);
  // Windows shows the submenu as a popup at the cursor once the item is chosen; the Linux
  // panels show it below the item, filled when the panel opens it.
  Result<> add_submenu(const std::string& text, Submenu submenu);

 private:
  explicit TrayIcon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Shows an information box (no owner, one OK button) on a thread of its own and returns
// at once; every call opens a box of its own.
void show_message(const std::string& title, const std::string& text);

// Opens `file` in the system's text editor as a process of its own, not waited for;
// a failure to start it is ignored.
void open_in_text_editor(const std::filesystem::path& file);
