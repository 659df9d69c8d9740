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

// Loads the executable's own icon resource `id` at 64 by 64 pixels; nothing when it cannot.
std::optional<IconHandle> load_icon_resource(int id);

// What the icon shows: a loaded icon, or the name of an icon resource of the executable
// that creation loads itself.
using TrayIconImage = std::variant<IconHandle, std::string>;

// The icon in the notification area and its menu; both stay while the object lives.
// A release of either mouse button over the icon opens the menu at the cursor; a chosen
// item's callback runs on the component's own callback thread, one at a time, in the
// order chosen. Errors begin with their cause, e.g. "Error setting tooltip: 5".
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

 private:
  explicit TrayIcon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Shows an information box (no owner, one OK button) on a thread of its own and returns
// at once; every call opens a box of its own.
void show_message(const std::string& title, const std::string& text);

// One line of a popup menu: a separator, or a text with its command identifier.
struct PopupEntry {
  unsigned id = 0;
  std::string text;
  bool checked = false;
  bool separator = false;
};

// Shows `entries` as a popup menu at the cursor, owned by a message-only window made for
// it, and waits; gives the identifier picked, 0 when dismissed or when no menu could be shown.
unsigned track_popup_menu(const std::vector<PopupEntry>& entries);

// Opens `file` in the system's text editor as a process of its own, not waited for;
// a failure to start it is ignored.
void open_in_text_editor(const std::filesystem::path& file);
