// The desktop's notification service on the session bus, and owning handles for a bus
// connection and a method call's reply.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>

inline constexpr const char* NOTIFICATION_SERVICE = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATION_PATH = "/org/freedesktop/Notifications";
// A notification service that does not answer must not hold the caller for long.
inline constexpr std::uint64_t NOTIFICATION_CALL_TIMEOUT_US = 10'000'000;

struct BusHandle {
  sd_bus* bus = nullptr;
  ~BusHandle() { sd_bus_flush_close_unref(bus); }
};

struct BusReply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusReply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};
