// Linux has no notification-area icon yet: creating one fails, so no menu is ever shown.
#include "platform/tray_icon.h"

#include <cstdio>

struct TrayIcon::State {};

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;
TrayIcon::~TrayIcon() = default;

std::optional<IconHandle> load_icon_file(const std::filesystem::path&) { return std::nullopt; }
std::optional<IconHandle> load_icon_resource(int) { return std::nullopt; }

Result<TrayIcon> TrayIcon::create(const std::string&, const TrayIconImage&) {
  return fail("no notification area on this system");
}

// A TrayIcon is never created here, so these are never reached.
Result<> TrayIcon::add_label(const std::string&) { return fail("no notification area on this system"); }
Result<> TrayIcon::add_separator() { return fail("no notification area on this system"); }
Result<> TrayIcon::add_item(const std::string&, std::function<void()>) {
  return fail("no notification area on this system");
}

// Without a tray nothing asks for a box; standard error is the nearest place for one.
void show_message(const std::string& title, const std::string& text) {
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

unsigned track_popup_menu(const std::vector<PopupEntry>&) { return 0; }

void open_in_text_editor(const std::filesystem::path&) {}
