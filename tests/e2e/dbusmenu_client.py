"""Reads a dbusmenu menu with libdbusmenu-glib, the client library of many panels, as a panel
does: the layout, then the chooser's submenu after AboutToShow; optionally clicks the submenu
entry labelled PICK and waits for its check mark. Prints the menu as JSON on standard output.

    DBUS_SESSION_BUS_ADDRESS=... dbusmenu_client.py SERVICE [PICK]
"""
import json
import sys
import time

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, GLib  # noqa: E402


def spin_until(check, timeout=10.0):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            sys.exit("timed out")
        context.iteration(False)
        time.sleep(0.005)


def describe(item):
    return {"type": item.property_get("type") or "standard", "label": item.property_get("label"),
            "enabled": item.property_get_bool("enabled"), "toggle-type": item.property_get("toggle-type"),
            "toggle-state": item.property_get_int("toggle-state"),
            "children-display": item.property_get("children-display")}


def main():
    service = sys.argv[1]
    client = Dbusmenu.Client.new(service, "/MenuBar")
    root = lambda: client.get_root()  # noqa: E731
    spin_until(lambda: root() is not None and len(root().get_children()) == 7)
    entries = root().get_children()
    chooser = entries[4]
    chooser.send_about_to_show(None, None)
    # The library makes the entries first and fills in their properties after.
    spin_until(lambda: len(chooser.get_children()) > 2 and all(
        c.property_get("type") == "separator" or c.property_get("toggle-type") for c in chooser.get_children()))
    shown = [describe(c) for c in chooser.get_children()]
    after = shown
    if len(sys.argv) > 2:
        pick = next(c for c in chooser.get_children() if c.property_get("label") == sys.argv[2])
        pick.handle_event("clicked", GLib.Variant("s", ""), 0)
        # The check mark moves with a LayoutUpdated signal, which the library follows.
        spin_until(lambda: next(c for c in chooser.get_children()
                                if c.property_get("label") == sys.argv[2]).property_get_int("toggle-state") == 1)
        after = [describe(c) for c in chooser.get_children()]
    print(json.dumps({"entries": [describe(e) for e in entries], "chooser": shown, "after": after},
                     ensure_ascii=False))


if __name__ == "__main__":
    main()
