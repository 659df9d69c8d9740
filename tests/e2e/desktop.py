"""A private session bus with a stand-in panel and notification daemon, and a client that
reads and clicks the agent's tray item over it as a panel does.

    with SessionBus() as bus, bus.services(watcher=True, notifications=True) as desk:
        agent = Agent(env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        item = desk.wait_item()
        item.layout(); item.click(3); desk.wait_record("Notify")
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import dbus

from cupsbed import die_with_parent

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

# Only what a session bus needs: no service activation, so nothing of the machine's desktop
# can answer in place of the stand-ins.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def eventually(check, timeout=10.0, what="condition"):
    """CHECK's first truthy value within TIMEOUT seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s not met within %.0f s" % (what, timeout))
        time.sleep(0.02)


class SessionBus:
    """A private dbus-daemon of the session type; stop() (or the with block) ends it."""

    def __init__(self):
        if not shutil.which("dbus-daemon"):
            raise RuntimeError("dbus-daemon not found: install dbus-daemon")
        self.dir = tempfile.mkdtemp(prefix="kiv-bus-")
        socket = os.path.join(self.dir, "bus")
        config = os.path.join(self.dir, "session.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket))
        self.address = "unix:path=" + socket
        # Its complaints (an fd limit it may not raise, say) go to a file, not the test's output.
        self._log = open(os.path.join(self.dir, "dbus-daemon.log"), "wb")
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"],
                                     stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                     preexec_fn=die_with_parent)
        eventually(lambda: os.path.exists(socket), what="the session bus's socket")
        self.conn = dbus.bus.BusConnection(self.address)

    def services(self, watcher=False, notifications=False, answers=None):
        return Desktop(self, watcher, notifications, answers)

    def stop(self):
        self.conn.close()
        self.proc.terminate()
        self.proc.wait(5)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Desktop:
    """The stand-in panel and/or notification daemon, in a process of their own."""

    def __init__(self, bus, watcher, notifications, answers=None):
        self.bus = bus
        self.record_path = os.path.join(bus.dir, "record-%d.jsonl" % time.monotonic_ns())
        argv = [sys.executable, os.path.join(HERE, "desktop_services.py"), bus.address, self.record_path]
        argv += ["--watcher"] if watcher else []
        argv += ["--notifications"] if notifications else []
        argv += ["--answers", ",".join(answers)] if answers is not None else []
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     preexec_fn=die_with_parent)
        if self.proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("desktop_services.py did not start")

    def records(self, call=None):
        try:
            with open(self.record_path, encoding="utf-8") as f:
                lines = [json.loads(l) for l in f if l.strip()]
        except FileNotFoundError:
            return []
        return [r for r in lines if call is None or r["call"] == call]

    def wait_record(self, call, count=1, timeout=10.0):
        return eventually(lambda: self.records(call)[count - 1:] and self.records(call),
                          timeout, "%d %s call(s)" % (count, call))

    def wait_item(self, timeout=10.0):
        """The item of the first registration, once it is in."""
        reg = self.wait_record("RegisterStatusNotifierItem", timeout=timeout)[0]
        return TrayItem(self.bus.conn, reg["service"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def plain(value):
    """dbus-python values as plain Python ones."""
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return tuple(plain(v) for v in value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.ByteArray) or isinstance(value, bytes):
        return bytes(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.Byte, dbus.Int16, dbus.UInt16)):
        return int(value)
    return value


class TrayItem:
    """The agent's item and its menu, read and clicked as a panel does."""

    def __init__(self, conn, service):
        self.conn = conn
        self.service = service
        self.item = conn.get_object(service, "/StatusNotifierItem")

    def prop(self, name):
        return plain(self.item.Get(ITEM, name, dbus_interface=PROPS))

    def menu(self):
        return self.conn.get_object(self.service, self.prop("Menu"))

    def layout(self, parent=0):
        """(revision, tree) with each node as {"id", "props", "children"}."""
        revision, node = self.menu().GetLayout(parent, -1, dbus.Array([], signature="s"), dbus_interface=MENU)

        def tree(n):
            return {"id": int(n[0]), "props": plain(n[1]), "children": [tree(c) for c in n[2]]}
        return int(revision), tree(node)

    def entries(self):
        """The top-level entries as (id, type, label, enabled, submenu children)."""
        return [(n["id"], n["props"].get("type", "standard"), n["props"].get("label"),
                 n["props"].get("enabled", True), n["children"]) for n in self.layout()[1]["children"]]

    def about_to_show(self, item_id):
        return bool(self.menu().AboutToShow(item_id, dbus_interface=MENU))

    def event(self, item_id, name):
        self.menu().Event(item_id, name, dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)

    def click(self, item_id):
        self.event(item_id, "clicked")
