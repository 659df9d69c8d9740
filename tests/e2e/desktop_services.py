"""Stand-ins for a Linux desktop's panel and notification daemon on a session bus.

    desktop_services.py ADDRESS RECORD_FILE [--watcher] [--notifications] [--answers A,B,...]

--watcher owns org.kde.StatusNotifierWatcher as a panel does; --notifications owns
org.freedesktop.Notifications. Each call is appended to RECORD_FILE as one JSON line
({"call": ..., "time": ..., ...}). "ready" goes to standard output once the names are owned.
Like the real ones, the watcher refuses an item whose bus name is not owned by the caller,
and the notification daemon hands out increasing ids and takes body markup. With --answers it
offers actions too, and answers each notification that has actions with the next of A, B, ...
as a person would, a moment later: an action key (ActionInvoked, then NotificationClosed with
reason 2), or "none" (nothing: it stays until withdrawn).
"""
import json
import sys
import threading
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPS = "org.freedesktop.DBus.Properties"


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def __call__(self, call, **fields):
        fields.update(call=call, time=time.time())
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(fields, ensure_ascii=False) + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.record = record
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
            driver = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            try:
                owner = driver.GetNameOwner(name, dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                owner = None
            if owner != sender:
                raise dbus.DBusException("%s is not owned by %s" % (name, sender),
                                         name="org.freedesktop.DBus.Error.InvalidArgs")
        self.items.append(name + path)
        self.record("RegisterStatusNotifierItem", service=str(service), sender=str(sender))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}


class Notifications(dbus.service.Object):
    def __init__(self, bus, record, answers=None):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.last_id = 0
        self.answers = answers

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup", "icon-static"] + (["actions"] if self.answers is not None else [])

    def answer(self, notification_id, key):
        self.ActionInvoked(notification_id, key)
        self.NotificationClosed(notification_id, 2)
        return False

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification_id, key):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        self.record("Notify", app_name=str(app_name), app_icon=str(app_icon), summary=str(summary),
                    body=str(body), hints={str(k): str(v) for k, v in hints.items()}, timeout=int(timeout),
                    actions=[str(a) for a in actions], id=self.last_id)
        if actions and self.answers:
            key = self.answers.pop(0)
            if key != "none":
                GLib.timeout_add(300, self.answer, self.last_id, key)
        return self.last_id

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.record("CloseNotification", id=int(notification_id))

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "kiv tests", "1", "1.2")


def main():
    address, record_path = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    record = Recorder(record_path)
    keep = []
    if "--watcher" in sys.argv:
        keep.append(dbus.service.BusName(WATCHER, bus, do_not_queue=True))
        keep.append(Watcher(bus, record))
    if "--notifications" in sys.argv:
        keep.append(dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True))
        answers = None
        if "--answers" in sys.argv:
            answers = sys.argv[sys.argv.index("--answers") + 1].split(",")
        keep.append(Notifications(bus, record, answers))
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
