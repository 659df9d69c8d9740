// The Linux tray icon: a StatusNotifierItem with a dbusmenu menu on the session bus, over
// sd-bus. One thread serves the bus, another runs the menu's callbacks one at a time.
#include "tray/tray_icon.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/linux/os_error.h"
#include "platform/process.h"
#include "tray/linux/tray_core.h"
#include "tray/texts.h"

namespace {

// Panels draw the item at 16 to 64 pixels; whole-factor shrinks of the 256-pixel drawing.
std::vector<Pixmap> tray_pixmaps(const Pixmap& icon) {
  std::vector<Pixmap> out;
  for (int size : {16, 32, 64})
    if (icon.width % size == 0 && icon.width == icon.height) out.push_back(shrink(icon, icon.width / size));
  if (out.empty()) out.push_back(icon);
  return out;
}

void run_callbacks(std::shared_ptr<TrayCore> core) {
  for (;;) {
    std::function<void()> callback;
    {
      std::unique_lock lock(core->mutex);
      core->changed.wait(lock, [&] { return core->stopping || !core->callbacks.empty(); });
      if (core->stopping) return;
      callback = std::move(core->callbacks.front());
      core->callbacks.pop_front();
    }
    callback();
  }
}

// Microseconds on the monotonic clock until sd-bus wants to be called again, as poll's ms.
int poll_timeout(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  return until <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60000));
}

// Sends what the other threads asked for: layout signals and registrations.
void send_requests(TrayCore& core) {
  std::vector<int> changes;
  std::uint32_t revision = 0;
  bool want_register = false;
  {
    std::lock_guard lock(core.mutex);
    changes.swap(core.layout_changes);
    revision = core.revision;
    want_register = std::exchange(core.register_wanted, false);
  }
  for (int parent : changes)
    sd_bus_emit_signal(core.bus, tray_dbus::MENU_PATH, tray_dbus::MENU_INTERFACE, "LayoutUpdated", "ui", revision,
                       parent);
  if (want_register) register_item(core);
}

void serve_bus(std::shared_ptr<TrayCore> core) {
  for (;;) {
    int r = 0;
    while ((r = sd_bus_process(core->bus, nullptr)) > 0) {
    }
    // A lost connection ends the session's desktop as well; the item is gone with it.
    if (r < 0) return;
    {
      std::lock_guard lock(core->mutex);
      if (core->stopping) return;
    }
    send_requests(*core);
    if (sd_bus_flush(core->bus) < 0) return;
    pollfd fds[2] = {{sd_bus_get_fd(core->bus), static_cast<short>(sd_bus_get_events(core->bus)), 0},
                     {core->wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, poll_timeout(core->bus)) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      eventfd_t ignored;
      eventfd_read(core->wake_fd, &ignored);
    }
  }
}

Result<Pixmap> pixmap_of(const TrayIconImage& image) {
  if (const auto* handle = std::get_if<IconHandle>(&image); handle && handle->handle)
    return *static_cast<const Pixmap*>(handle->handle);
  // Named resources do not exist here: the icon comes from files.
  return fail("Error setting icon from resource: no icon resource named '" + std::get<std::string>(image) + "'");
}

}  // namespace

Result<sd_bus*> open_session_bus() {
  if (!environment_setting({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}))
    return fail("Error connecting to the session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) return fail("Error connecting to the session bus: " + os_error_text(-r));
  return bus;
}

void TrayCore::wake() const { eventfd_write(wake_fd, 1); }

void TrayCore::layout_changed(int parent) {
  ++revision;
  layout_changes.push_back(parent);
  wake();
}

void TrayCore::queue_callback(std::function<void()> callback) {
  callbacks.push_back(std::move(callback));
  changed.notify_all();
}

const MenuLine* TrayCore::line_at(int id) const {
  if (id < 1 || static_cast<std::size_t>(id) > menu.size()) return nullptr;
  return &menu[static_cast<std::size_t>(id) - 1];
}

std::optional<EntryPlace> TrayCore::entry_at(int id) const {
  for (std::size_t i = 0; i < menu.size(); ++i) {
    const MenuLine& line = menu[i];
    if (line.kind != MenuLine::Kind::submenu || id < line.first_entry_id) continue;
    auto index = static_cast<std::size_t>(id - line.first_entry_id);
    if (index < line.shown.lines().size()) return EntryPlace{static_cast<int>(i) + 1, index};
  }
  return std::nullopt;
}

void TrayCore::opened(int id) {
  const MenuLine* found = line_at(id);
  if (found != nullptr && found->kind == MenuLine::Kind::submenu) follow(id, line(id).shown.opened());
}

void TrayCore::clicked(int id) {
  if (auto place = entry_at(id)) return follow(place->parent, line(place->parent).shown.clicked(place->index));
  const MenuLine* found = line_at(id);
  if (found == nullptr) return;
  if (found->kind == MenuLine::Kind::submenu) return opened(id);
  if (found->kind != MenuLine::Kind::item) return;
  for (auto& other : menu)
    if (other.kind == MenuLine::Kind::submenu) other.shown.chosen_elsewhere();
  queue_callback(found->action);
}

void TrayCore::closed(int id) {
  for (std::size_t i = 0; i < menu.size(); ++i)
    if (menu[i].kind == MenuLine::Kind::submenu && (id == 0 || id == static_cast<int>(i) + 1)) menu[i].shown.closed();
}

void TrayCore::follow(int parent, SubmenuState::Step step) {
  if (step.redraw) layout_changed(parent);
  if (step.fill) queue_callback([this, parent] { fill(parent); });
  if (step.pick) queue_callback([picked = line(parent).submenu.picked, id = *step.pick] { picked(id); });
}

void TrayCore::fill(int parent) {
  std::function<std::vector<SubmenuEntry>()> ask;
  {
    std::lock_guard lock(mutex);
    ask = line(parent).submenu.fill;
  }
  // Listing printers, say, takes a while: the panel's events go on meanwhile.
  auto lines = ask();
  std::lock_guard lock(mutex);
  follow(parent, line(parent).shown.filled(std::move(lines)));
}

struct TrayIcon::State {
  std::shared_ptr<TrayCore> core;
  std::thread bus_thread;
  std::thread callback_thread;
  sd_bus_slot* slots[3] = {nullptr, nullptr, nullptr};
};

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&&) noexcept = default;

TrayIcon::~TrayIcon() {
  if (!state_) return;
  auto& core = *state_->core;
  {
    std::lock_guard lock(core.mutex);
    core.stopping = true;
    core.changed.notify_all();
    core.wake();
  }
  if (state_->bus_thread.joinable()) state_->bus_thread.join();
  if (state_->callback_thread.joinable()) state_->callback_thread.join();
  for (auto* slot : state_->slots) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(core.bus);
  ::close(core.wake_fd);
}

Result<TrayIcon> TrayIcon::create(const std::string& tooltip, const TrayIconImage& icon) {
  // Without a bus nothing can show an icon, which is the more useful thing to say.
  auto bus = open_session_bus();
  if (!bus) return std::unexpected(bus.error());
  auto pixmap = pixmap_of(icon);
  if (!pixmap) {
    sd_bus_flush_close_unref(*bus);
    return std::unexpected(pixmap.error());
  }
  auto state = std::make_unique<State>();
  state->core = std::make_shared<TrayCore>();
  auto& core = *state->core;
  core.bus = *bus;
  core.tooltip = tooltip;
  core.pixmaps = tray_pixmaps(*pixmap);
  core.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int wake_error = errno;
  static std::atomic<int> items{0};
  core.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++items);
  // The destructor closes the bus and the slots made so far.
  TrayIcon tray(std::move(state));
  auto& made = *tray.state_;
  // Without its wake-up the bus thread would never hear of a changed menu.
  if (core.wake_fd < 0) return fail("Error setting up the tray's wake-up: " + os_error_text(wake_error));
  if (int r = sd_bus_request_name(core.bus, core.bus_name.c_str(), 0); r < 0)
    return fail("Error connecting to the session bus: " + os_error_text(-r));
  if (int r = add_item_object(core.bus, &made.slots[0], &core); r < 0)
    return fail("Error exporting the item: " + os_error_text(-r));
  if (int r = add_menu_object(core.bus, &made.slots[1], &core); r < 0)
    return fail("Error exporting the menu: " + os_error_text(-r));
  if (int r = watch_for_watcher(core.bus, &made.slots[2], &core); r < 0)
    return fail("Error watching for the panel: " + os_error_text(-r));
  core.register_wanted = true;
  made.bus_thread = std::thread(serve_bus, made.core);
  made.callback_thread = std::thread(run_callbacks, made.core);
  return tray;
}

namespace {

Result<> add_line(TrayCore& core, MenuLine::Kind kind, const std::string& text, std::function<void()> action = {},
                  Submenu submenu = {}) {
  MenuLine line;
  line.kind = kind;
  line.text = text;
  line.action = std::move(action);
  line.submenu = std::move(submenu);
  std::lock_guard lock(core.mutex);
  if (kind == MenuLine::Kind::submenu) {
    auto before = std::ranges::count(core.menu, MenuLine::Kind::submenu, &MenuLine::kind);
    line.first_entry_id = ENTRY_ID_BASE + static_cast<int>(before) * ENTRY_ID_SPAN;
  }
  core.menu.push_back(std::move(line));
  core.layout_changed(0);
  return {};
}

}  // namespace

Result<> TrayIcon::add_label(const std::string& text) {
  return add_line(*state_->core, MenuLine::Kind::label, text);
}

Result<> TrayIcon::add_separator() { return add_line(*state_->core, MenuLine::Kind::separator, ""); }

Result<> TrayIcon::add_item(const std::string& text, std::function<void()> callback) {
  return add_line(*state_->core, MenuLine::Kind::item, text, std::move(callback));
}

Result<> TrayIcon::add_submenu(const std::string& text, Submenu submenu) {
  return add_line(*state_->core, MenuLine::Kind::submenu, text, {}, std::move(submenu));
}

std::optional<IconHandle> load_icon_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto pixmap = decode_ico(bytes);
  if (!pixmap) return std::nullopt;
  // Kept for the life of the process, as a loaded icon is.
  return IconHandle{new Pixmap(std::move(*pixmap))};
}

// The application's icon is a file installed with the program: share/kiv-print-agent/ beside
// the folder of the executable (/usr/share/... for /usr/bin; the build tree has one too).
std::optional<IconHandle> load_application_icon() {
  auto executable = executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return load_icon_file(executable->parent_path().parent_path() / "share" / tray_text::DESKTOP_NAME /
                        tray_text::ICON_FILE_NAME);
}

void open_in_text_editor(const std::filesystem::path& file) {
  // xdg-open hands the file to the desktop's own viewer; waited for on a thread of its own
  // so that no zombie stays behind.
  std::thread([file] { (void)run_and_wait(Command{"xdg-open", {file.string()}}); }).detach();
}
