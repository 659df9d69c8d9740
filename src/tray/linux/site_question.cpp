// The question on Linux: a notification with the actions 允许 and 拒绝 where the notification
// service offers actions, else zenity's question box, else none.
#include "tray/site_question.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "tray/linux/notification_bus.h"
#include "tray/linux/tray_core.h"
#include "tray/texts.h"

namespace {

constexpr const char* SERVICE = NOTIFICATION_SERVICE;
constexpr const char* PATH = NOTIFICATION_PATH;
constexpr const char* ALLOW_KEY = "allow";
constexpr const char* REFUSE_KEY = "refuse";
constexpr std::uint64_t CALL_TIMEOUT_US = NOTIFICATION_CALL_TIMEOUT_US;
using Bus = BusHandle;
using Reply = BusReply;

struct Capabilities {
  bool actions = false;
  bool markup = false;
};

Capabilities capabilities_of(sd_bus* bus) {
  Capabilities found;
  Reply r;
  if (sd_bus_call_method(bus, SERVICE, PATH, SERVICE, "GetCapabilities", &r.error, &r.message, "") < 0) return found;
  char** caps = nullptr;
  if (sd_bus_message_read_strv(r.message, &caps) < 0) return found;
  for (char** c = caps; c != nullptr && *c != nullptr; ++c) {
    found.actions = found.actions || std::string(*c) == "actions";
    found.markup = found.markup || std::string(*c) == "body-markup";
    std::free(*c);
  }
  std::free(caps);
  return found;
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

// What the signals of our notification said; `id` is set once Notify answered.
struct Watch {
  std::uint32_t id = 0;
  bool ended = false;
  std::optional<bool> answer;
};

int on_action(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& watch = *static_cast<Watch*>(data);
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(message, "us", &id, &key) < 0 || id != watch.id || watch.ended) return 0;
  if (std::string(key) == ALLOW_KEY) watch.answer = true;
  else if (std::string(key) == REFUSE_KEY) watch.answer = false;
  else return 0;
  watch.ended = true;
  return 0;
}

int on_closed(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& watch = *static_cast<Watch*>(data);
  std::uint32_t id = 0, reason = 0;
  if (sd_bus_message_read(message, "uu", &id, &reason) < 0 || id != watch.id) return 0;
  watch.ended = true;  // dismissed or expired without an action: no answer
  return 0;
}

// Nothing in the optional's optional: the service could not be used, try the next way.
std::optional<std::optional<bool>> ask_by_notification(const std::string& text, std::chrono::milliseconds patience) {
  auto opened = open_session_bus();
  if (!opened) return std::nullopt;
  Bus b{*opened};
  sd_bus_set_method_call_timeout(b.bus, CALL_TIMEOUT_US);
  Capabilities caps = capabilities_of(b.bus);
  if (!caps.actions) return std::nullopt;
  Watch watch;
  sd_bus_slot* action_slot = nullptr;
  sd_bus_slot* closed_slot = nullptr;
  // Matched before Notify, so that a quick answer is not missed.
  if (sd_bus_match_signal(b.bus, &action_slot, SERVICE, PATH, SERVICE, "ActionInvoked", on_action, &watch) < 0 ||
      sd_bus_match_signal(b.bus, &closed_slot, SERVICE, PATH, SERVICE, "NotificationClosed", on_closed, &watch) < 0) {
    sd_bus_slot_unref(action_slot);
    return std::nullopt;
  }
  const std::string body = caps.markup ? escape_markup(text) : text;
  const std::string sender(tray_text::NOTIFICATION_SENDER), name(tray_text::DESKTOP_NAME);
  Reply r;
  // Critical urgency keeps the notification on screen until it is answered or withdrawn.
  int sent = sd_bus_call_method(b.bus, SERVICE, PATH, SERVICE, "Notify", &r.error, &r.message, "susssasa{sv}i",
                                sender.c_str(), 0u, name.c_str(), sender.c_str(), body.c_str(), 4, ALLOW_KEY,
                                SITE_ALLOW_LABEL, REFUSE_KEY, SITE_REFUSE_LABEL, 2, "desktop-entry", "s",
                                name.c_str(), "urgency", "y", std::uint8_t{2},
                                static_cast<std::int32_t>(patience.count()));
  if (sent < 0 || sd_bus_message_read(r.message, "u", &watch.id) < 0) {
    sd_bus_slot_unref(action_slot);
    sd_bus_slot_unref(closed_slot);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!watch.ended) {
    int processed = sd_bus_process(b.bus, nullptr);
    if (processed < 0) break;
    if (processed > 0) continue;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (sd_bus_wait(b.bus, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count())) < 0)
      break;
  }
  if (!watch.ended) {
    // Withdrawn, so that nobody answers a question whose request has gone.
    Reply closed;
    (void)sd_bus_call_method(b.bus, SERVICE, PATH, SERVICE, "CloseNotification", &closed.error, &closed.message, "u",
                             watch.id);
  }
  sd_bus_slot_unref(action_slot);
  sd_bus_slot_unref(closed_slot);
  return watch.answer;
}

std::optional<bool> ask_by_zenity(const std::string& text, std::chrono::milliseconds patience) {
  const auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(patience).count());
  Command zenity{"zenity",
                 {"--question", "--no-markup", "--title=" + std::string(tray_text::MESSAGE_TITLE), "--text=" + text,
                  std::string("--ok-label=") + SITE_ALLOW_LABEL, std::string("--cancel-label=") + SITE_REFUSE_LABEL,
                  "--timeout=" + std::to_string(seconds)}};
  // In case the box outlives its own timeout (a hung display).
  zenity.time_limit = patience + std::chrono::seconds(2);
  auto status = run_and_wait(zenity);
  if (!status) return std::nullopt;
  if (*status == 0) return true;
  if (*status == 1) return false;
  return std::nullopt;  // 5: its time ran out; others: no display, no such tool
}

}  // namespace

std::optional<bool> ask_at_till(const std::string& text, std::chrono::milliseconds patience) {
  if (auto answered = ask_by_notification(text, patience)) return *answered;
  return ask_by_zenity(text, patience);
}
