// Stand-in until the tray component's own Windows file lands: no icon, and the boxes and editor of
// the tray do nothing visible.
#include "platform/tray_icon.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win32/win32.h"

struct TrayIcon::State {};

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;
TrayIcon::~TrayIcon() = default;

std::optional<IconHandle> load_icon_file(const std::filesystem::path&) { return std::nullopt; }
std::optional<IconHandle> load_icon_resource(int) { return std::nullopt; }

Result<TrayIcon> TrayIcon::create(const std::string&, const TrayIconImage&) {
  return fail("the tray icon is not built into this agent");
}

// A TrayIcon is never created here, so these are never reached.
Result<> TrayIcon::add_label(const std::string&) { return fail("the tray icon is not built into this agent"); }
Result<> TrayIcon::add_separator() { return fail("the tray icon is not built into this agent"); }
Result<> TrayIcon::add_item(const std::string&, std::function<void()>) {
  return fail("the tray icon is not built into this agent");
}

// Without a tray nothing asks for a box; standard error is the nearest place for one.
void show_message(const std::string& title, const std::string& text) {
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

unsigned track_popup_menu(const std::vector<PopupEntry>&) { return 0; }

void open_in_text_editor(const std::filesystem::path&) {}

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }
