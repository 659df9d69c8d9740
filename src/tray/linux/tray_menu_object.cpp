// The tray's menu as a com.canonical.dbusmenu object: its layout, properties and events.
#include <cstdlib>
#include <cstring>
#include <variant>

#include "tray/linux/tray_core.h"

namespace {

using PropValue = std::variant<std::string, bool, std::int32_t>;
struct Prop {
  const char* name;
  PropValue value;
};

// An underscore marks the next letter as the access key; a name's own underscores are doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

std::vector<Prop> props_of_entry(const SubmenuEntry& entry) {
  if (entry.separator) return {{"type", std::string("separator")}};
  return {{"label", menu_label(entry.text)},
          {"toggle-type", std::string("checkmark")},
          {"toggle-state", std::int32_t{entry.checked ? 1 : 0}}};
}

// The properties of `id` that differ from the protocol's defaults; nothing for no such item.
std::optional<std::vector<Prop>> props_of(const TrayCore& core, int id) {
  if (id == 0) return std::vector<Prop>{{"children-display", std::string("submenu")}};
  if (const MenuLine* line = core.line_at(id)) {
    switch (line->kind) {
      case MenuLine::Kind::separator: return std::vector<Prop>{{"type", std::string("separator")}};
      case MenuLine::Kind::label: return std::vector<Prop>{{"label", menu_label(line->text)}, {"enabled", false}};
      case MenuLine::Kind::item: return std::vector<Prop>{{"label", menu_label(line->text)}};
      case MenuLine::Kind::submenu:
        return std::vector<Prop>{{"label", menu_label(line->text)}, {"children-display", std::string("submenu")}};
    }
  }
  if (auto place = core.entry_at(id)) return props_of_entry(core.line_at(place->parent)->shown.lines()[place->index]);
  return std::nullopt;
}

std::vector<int> children_of(const TrayCore& core, int id) {
  std::vector<int> children;
  if (id == 0)
    for (std::size_t i = 0; i < core.menu.size(); ++i) children.push_back(static_cast<int>(i) + 1);
  else if (const MenuLine* line = core.line_at(id); line != nullptr && line->kind == MenuLine::Kind::submenu)
    for (std::size_t i = 0; i < line->shown.lines().size(); ++i)
      children.push_back(line->first_entry_id + static_cast<int>(i));
  return children;
}

bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

int append_value(sd_bus_message* m, const PropValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) return sd_bus_message_append(m, "v", "s", s->c_str());
  if (auto* b = std::get_if<bool>(&value)) return sd_bus_message_append(m, "v", "b", static_cast<int>(*b));
  return sd_bus_message_append(m, "v", "i", std::get<std::int32_t>(value));
}

int append_props(sd_bus_message* m, const std::vector<Prop>& props, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& p : props) {
    if (r < 0) return r;
    if (!wanted(names, p.name)) continue;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", p.name);
    if (r >= 0) r = append_value(m, p.value);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// One (ia{sv}av) node with its children down to `depth` levels (-1: all).
int append_node(sd_bus_message* m, const TrayCore& core, int id, int depth, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = append_props(m, props_of(core, id).value_or(std::vector<Prop>{}), names);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (depth != 0)
    for (int child : children_of(core, id)) {
      if (r < 0) break;
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_node(m, core, child, depth < 0 ? -1 : depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

std::vector<std::string> read_names(sd_bus_message* m, int& r) {
  char** list = nullptr;
  r = sd_bus_message_read_strv(m, &list);
  std::vector<std::string> names;
  for (char** p = list; p != nullptr && *p != nullptr; ++p) {
    names.emplace_back(*p);
    std::free(*p);
  }
  std::free(list);
  return names;
}

int reply(sd_bus_message* call, const std::function<int(sd_bus_message*)>& fill) {
  sd_bus_message* out = nullptr;
  int r = sd_bus_message_new_method_return(call, &out);
  if (r >= 0) r = fill(out);
  if (r >= 0) r = sd_bus_send(nullptr, out, nullptr);
  sd_bus_message_unref(out);
  return r;
}

int get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& core = *static_cast<TrayCore*>(userdata);
  std::int32_t parent = 0, depth = -1;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  auto names = read_names(m, r);
  if (r < 0) return r;
  std::lock_guard lock(core.mutex);
  if (!props_of(core, parent)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
  return reply(m, [&](sd_bus_message* out) {
    int w = sd_bus_message_append(out, "u", core.revision);
    return w < 0 ? w : append_node(out, core, parent, depth, names);
  });
}

// The array of item ids that GetGroupProperties and AboutToShowGroup begin with.
int read_ids(sd_bus_message* m, std::vector<std::int32_t>& out) {
  const void* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', &ids, &size);
  if (r < 0) return r;
  out.resize(size / sizeof(std::int32_t));
  if (size > 0) std::memcpy(out.data(), ids, out.size() * sizeof(std::int32_t));
  return r;
}

int get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& core = *static_cast<TrayCore*>(userdata);
  std::vector<std::int32_t> wanted_ids;
  int r = read_ids(m, wanted_ids);
  if (r < 0) return r;
  auto names = read_names(m, r);
  if (r < 0) return r;
  std::lock_guard lock(core.mutex);
  return reply(m, [&](sd_bus_message* out) {
    int w = sd_bus_message_open_container(out, 'a', "(ia{sv})");
    for (auto id : wanted_ids) {
      auto props = props_of(core, id);
      if (!props || w < 0) continue;
      w = sd_bus_message_open_container(out, 'r', "ia{sv}");
      if (w >= 0) w = sd_bus_message_append(out, "i", id);
      if (w >= 0) w = append_props(out, *props, names);
      if (w >= 0) w = sd_bus_message_close_container(out);
    }
    return w < 0 ? w : sd_bus_message_close_container(out);
  });
}

// The (item id, name) pair that GetProperty and Event both begin with.
struct ItemCall {
  std::int32_t id = 0;
  const char* name = nullptr;
};

int read_item_call(sd_bus_message* m, ItemCall& call) { return sd_bus_message_read(m, "is", &call.id, &call.name); }

int get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& core = *static_cast<TrayCore*>(userdata);
  ItemCall call;
  if (int r = read_item_call(m, call); r < 0) return r;
  const auto [id, name] = call;
  std::lock_guard lock(core.mutex);
  if (auto props = props_of(core, id))
    for (const auto& p : *props)
      if (std::strcmp(p.name, name) == 0) return reply(m, [&](sd_bus_message* out) { return append_value(out, p.value); });
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s on menu item %d", name, id);
}

// Acts on one event; false when the item does not exist.
bool handle_event(TrayCore& core, std::int32_t id, const char* event) {
  if (!props_of(core, id)) return false;
  if (std::strcmp(event, "clicked") == 0) core.clicked(id);
  else if (std::strcmp(event, "opened") == 0) core.opened(id);
  else if (std::strcmp(event, "closed") == 0) core.closed(id);
  return true;
}

int event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& core = *static_cast<TrayCore*>(userdata);
  ItemCall call;
  if (int r = read_item_call(m, call); r < 0) return r;
  const auto [id, name] = call;
  std::lock_guard lock(core.mutex);
  if (!handle_event(core, id, name)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  return sd_bus_reply_method_return(m, "");
}

int event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& core = *static_cast<TrayCore*>(userdata);
  std::vector<std::int32_t> unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  std::lock_guard lock(core.mutex);
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    std::int32_t id = 0;
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &name)) < 0) return r;
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if (!handle_event(core, id, name)) unknown.push_back(id);
  }
  if (r < 0) return r;
  return reply(m, [&](sd_bus_message* out) {
    return sd_bus_message_append_array(out, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
  });
}

// A submenu's lines come in once they are filled, with a LayoutUpdated signal; the menu shown
// right now needs no update.
int about_to_show(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& core = *static_cast<TrayCore*>(userdata);
  std::int32_t id = 0;
  int r = sd_bus_message_read(m, "i", &id);
  if (r < 0) return r;
  std::lock_guard lock(core.mutex);
  if (!props_of(core, id)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  core.opened(id);
  return sd_bus_reply_method_return(m, "b", 0);
}

int about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& core = *static_cast<TrayCore*>(userdata);
  std::vector<std::int32_t> all, unknown;
  if (int r = read_ids(m, all); r < 0) return r;
  std::lock_guard lock(core.mutex);
  for (auto id : all) {
    if (!props_of(core, id)) unknown.push_back(id);
    else core.opened(id);
  }
  return reply(m, [&](sd_bus_message* out) {
    int w = sd_bus_message_append_array(out, 'i', nullptr, 0);
    return w < 0 ? w : sd_bus_message_append_array(out, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
  });
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", 3u);
}
int get_text_direction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "ltr");
}
int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "normal");
}
int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append_strv(reply, nullptr);
}

const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("GetLayout", "iias", SD_BUS_PARAM(parentId) SD_BUS_PARAM(recursionDepth)
                             SD_BUS_PARAM(propertyNames), "u(ia{sv}av)", SD_BUS_PARAM(revision) SD_BUS_PARAM(layout),
                             get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("GetGroupProperties", "aias", SD_BUS_PARAM(ids) SD_BUS_PARAM(propertyNames),
                             "a(ia{sv})", SD_BUS_PARAM(properties), get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("GetProperty", "is", SD_BUS_PARAM(id) SD_BUS_PARAM(name), "v", SD_BUS_PARAM(value),
                             get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Event", "isvu", SD_BUS_PARAM(id) SD_BUS_PARAM(eventId) SD_BUS_PARAM(data)
                             SD_BUS_PARAM(timestamp), "", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("EventGroup", "a(isvu)", SD_BUS_PARAM(events), "ai", SD_BUS_PARAM(idErrors),
                             event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("AboutToShow", "i", SD_BUS_PARAM(id), "b", SD_BUS_PARAM(needUpdate), about_to_show,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("AboutToShowGroup", "ai", SD_BUS_PARAM(ids), "aiai",
                             SD_BUS_PARAM(updatesNeeded) SD_BUS_PARAM(idErrors), about_to_show_group,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_text_direction, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL_WITH_NAMES("ItemsPropertiesUpdated", "a(ia{sv})a(ias)",
                             SD_BUS_PARAM(updatedProps) SD_BUS_PARAM(removedProps), 0),
    SD_BUS_SIGNAL_WITH_NAMES("LayoutUpdated", "ui", SD_BUS_PARAM(revision) SD_BUS_PARAM(parent), 0),
    SD_BUS_SIGNAL_WITH_NAMES("ItemActivationRequested", "iu", SD_BUS_PARAM(id) SD_BUS_PARAM(timestamp), 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int add_menu_object(sd_bus* bus, sd_bus_slot** slot, TrayCore* core) {
  return sd_bus_add_object_vtable(bus, slot, tray_dbus::MENU_PATH, tray_dbus::MENU_INTERFACE, MENU_VTABLE, core);
}
