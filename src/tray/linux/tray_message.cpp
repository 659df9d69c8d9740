// The tray's messages on Linux: a desktop notification (org.freedesktop.Notifications), else a
// dialog box of the desktop's own tool, else a line on standard error.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tray/linux/notification_bus.h"
#include "tray/linux/tray_core.h"
#include "tray/texts.h"
#include "tray/tray_icon.h"

namespace {

constexpr const char* SERVICE = NOTIFICATION_SERVICE;
constexpr const char* PATH = NOTIFICATION_PATH;
constexpr std::uint64_t CALL_TIMEOUT_US = NOTIFICATION_CALL_TIMEOUT_US;
using Bus = BusHandle;
using Reply = BusReply;

// Servers that take markup in the body would swallow a printer name such as "A<B>".
bool takes_markup(sd_bus* bus) {
  Reply r;
  if (sd_bus_call_method(bus, SERVICE, PATH, SERVICE, "GetCapabilities", &r.error, &r.message, "") < 0) return false;
  char** caps = nullptr;
  if (sd_bus_message_read_strv(r.message, &caps) < 0) return false;
  bool markup = false;
  for (char** c = caps; c != nullptr && *c != nullptr; ++c) {
    markup = markup || std::string(*c) == "body-markup";
    std::free(*c);
  }
  std::free(caps);
  return markup;
}

std::string escape_markup(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

bool notify(const std::string& title, const std::string& text) {
  auto bus = open_session_bus();
  if (!bus) return false;
  Bus b{*bus};
  sd_bus_set_method_call_timeout(b.bus, CALL_TIMEOUT_US);
  std::string body = takes_markup(b.bus) ? escape_markup(text) : text;
  const std::string sender(tray_text::NOTIFICATION_SENDER), name(tray_text::DESKTOP_NAME);
  Reply r;
  return sd_bus_call_method(b.bus, SERVICE, PATH, SERVICE, "Notify", &r.error, &r.message, "susssasa{sv}i",
                            sender.c_str(), 0u, name.c_str(), title.c_str(), body.c_str(), 0, 1, "desktop-entry",
                            "s", name.c_str(), -1) >= 0;
}

// The dialog tools of GNOME-like, KDE-like and bare X desktops, in that order. A tool that
// ran and was closed (status 0 or 1) has shown the message.
bool dialog(const std::string& title, const std::string& text) {
  const Command tools[] = {
      {"zenity", {"--info", "--no-markup", "--title=" + title, "--text=" + text}},
      {"kdialog", {"--title", title, "--msgbox", text}},
      {"xmessage", {"-center", "-title", title, text}},
  };
  for (const auto& tool : tools) {
    auto status = run_and_wait(tool);
    if (status && (*status == 0 || *status == 1)) return true;
  }
  return false;
}

void deliver(const std::string& title, const std::string& text) {
  if (notify(title, text) || dialog(title, text)) return;
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void show_message(const std::string& title, const std::string& text) {
  std::thread([title, text] { deliver(title, text); }).detach();
}
