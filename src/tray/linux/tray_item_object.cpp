// The tray's org.kde.StatusNotifierItem object and its registration with the panel's watcher.
#include <atomic>
#include <cstring>
#include <string>

#include "base/log.h"
#include "tray/linux/tray_core.h"
#include "tray/texts.h"

namespace {

// Property getters run on the bus thread; a negative result goes back to sd-bus, which then
// answers the caller with an error.
int get_string(sd_bus_message* reply, const char* value) { return sd_bus_message_append(reply, "s", value); }

int get_category(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return get_string(r, "ApplicationStatus");
}
int get_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  // sd-bus copies the text into the message, so the temporary string need only live until the call
  // returns.
  return get_string(r, std::string(tray_text::DESKTOP_NAME).c_str());
}
int get_title(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void* userdata, sd_bus_error*) {
  // Read without the mutex: the tooltip is fixed before the bus thread starts.
  return get_string(r, static_cast<TrayCore*>(userdata)->tooltip.c_str());
}
int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return get_string(r, "Active");
}
// Names of themed icons: none, so the panel shows the pixmap that the candidate order chose.
int get_empty(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return get_string(r, "");
}
int get_window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return sd_bus_message_append(r, "i", 0);
}
int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  // sd-bus reads a "b" argument as an int, so a 1 is passed here rather than a bool.
  return sd_bus_message_append(r, "b", 1);
}
int get_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  // The panel fetches the menu at this path, so it has to be the one add_menu_object exports.
  return sd_bus_message_append(r, "o", tray_dbus::MENU_PATH);
}

// Writes the whole array, so an empty list still gives a valid value of the declared type. Each
// container opened must be closed again, inner ones first.
int append_pixmaps(sd_bus_message* m, const std::vector<Pixmap>& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const auto& p : pixmaps) {
    // Catches a failed opening of the array as well as a failure in the element before; one in the
    // last element is caught after the loop.
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
    // The length is counted in bytes, not pixels.
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

int get_icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void* userdata, sd_bus_error*) {
  return append_pixmaps(r, static_cast<TrayCore*>(userdata)->pixmaps);
}
int get_no_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* r, void*, sd_bus_error*) {
  return append_pixmaps(r, {});
}

// The parts must be appended in the order of the signature: icon name, pixmaps, title, text. The
// tooltip goes in as the title.
int get_tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& core = *static_cast<TrayCore*>(userdata);
  // The container's contents are given without the outer parentheses that the property's own
  // signature has.
  int r = sd_bus_message_open_container(m, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(m, "s", "");
  if (r >= 0) r = append_pixmaps(m, {});
  if (r >= 0) r = sd_bus_message_append(m, "ss", core.tooltip.c_str(), "");
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// ItemIsMenu: the panel opens the menu itself on a click, so the activations ask nothing.
int ignore_activation(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// Promises clients that the value never changes, so they may cache it. That holds while tooltip
// and pixmaps stay fixed once the bus thread runs; a property that can change needs another flag.
constexpr std::uint64_t CONST_PROPERTY = SD_BUS_VTABLE_PROPERTY_CONST;

// sd-bus keeps a pointer to this table, so it must outlive the slot. Each signature must match
// what its getter appends, and the offset 0 hands the getters the TrayCore pointer unchanged.
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_category, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Id", "s", get_id, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Title", "s", get_title, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("IconThemePath", "s", get_empty, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("IconName", "s", get_empty, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_empty, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_pixmap, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_empty, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_pixmap, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_empty, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Menu", "o", get_menu, 0, CONST_PROPERTY),
    SD_BUS_METHOD_WITH_NAMES("ContextMenu", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", "", ignore_activation,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Activate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", "", ignore_activation,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SecondaryActivate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", "", ignore_activation,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Scroll", "is", SD_BUS_PARAM(delta) SD_BUS_PARAM(orientation), "", "",
                             ignore_activation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL_WITH_NAMES("NewStatus", "s", SD_BUS_PARAM(status), 0),
    SD_BUS_SIGNAL_WITH_NAMES("NewIconThemePath", "s", SD_BUS_PARAM(icon_theme_path), 0),
    SD_BUS_SIGNAL("NewMenu", "", 0),
    SD_BUS_VTABLE_END,
};

// Both ways a registration can fail, in sending and in the reply, share this one record. exchange
// returns the old value, so only the first caller sees false and logs, even with several threads.
void log_failure_once(const std::string& cause) {
  // Once per process: a panel that comes and goes must not fill the log.
  static std::atomic<bool> logged{false};
  // Worded as start-up's record when the tray cannot be built: on these desktops the item may
  // be built and still not shown, for want of a panel that takes it.
  if (!logged.exchange(true)) log_error(log_target::main, std::string(tray_text::TRAY_FAILED) + cause);
}

// Runs on the bus thread when the reply comes. With no watcher on the bus the call is still sent,
// and the failure arrives here as an error reply. An error may lack a message, hence the fallback
// to its name.
int on_registered(sd_bus_message* reply, void*, sd_bus_error*) {
  if (const sd_bus_error* e = sd_bus_message_get_error(reply))
    log_failure_once(std::string("Error registering with ") + tray_dbus::WATCHER + ": " +
                     (e->message != nullptr ? e->message : e->name));
  return 0;
}

// An empty new owner means the name was given up. When a panel restarts, the signal with new owner
// "" is passed over and the next, with say ":1.57", registers the item again.
int on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // A panel started (or restarted) after the agent: show the item there.
  if (new_owner != nullptr && *new_owner != '\0') register_item(*static_cast<TrayCore*>(userdata));
  return 0;
}

}  // namespace

// The slot keeps the object exported and holds `core` unowned, so the core must outlive it;
// ~TrayIcon joins both threads before it drops the slots.
int add_item_object(sd_bus* bus, sd_bus_slot** slot, TrayCore* core) {
  return sd_bus_add_object_vtable(bus, slot, tray_dbus::ITEM_PATH, tray_dbus::ITEM_INTERFACE, ITEM_VTABLE, core);
}

// The arg0 condition limits the signals to the watcher's own name, so the handler need not compare
// it. create() adds this match before it asks for the first registration, so a watcher that starts
// in between is not missed.
int watch_for_watcher(sd_bus* bus, sd_bus_slot** slot, TrayCore* core) {
  std::string match = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                  "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                      tray_dbus::WATCHER + "'";
  return sd_bus_add_match(bus, slot, match.c_str(), on_name_owner_changed, core);
}

// Called on the bus thread, which must not block on a slow panel, so the answer goes to
// on_registered. With no slot asked for, the pending call belongs to the bus connection.
void register_item(TrayCore& core) {
  int r = sd_bus_call_method_async(core.bus, nullptr, tray_dbus::WATCHER, tray_dbus::WATCHER_PATH, tray_dbus::WATCHER,
                                   "RegisterStatusNotifierItem", on_registered, &core, "s", core.bus_name.c_str());
  // Covers only a call that could not be sent; sd-bus returns a negated errno, which strerror
  // needs positive.
  if (r < 0) log_failure_once(std::string("Error registering with ") + tray_dbus::WATCHER + ": " + std::strerror(-r));
}
