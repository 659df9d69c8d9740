#!/usr/bin/python3
"""The Linux tray's cost: the time from starting the agent to its item being registered with
the panel's watcher, and the agent's idle memory: without a bus (no tray), with the tray
after the panel has read the item and its menu, and after the chooser has listed the
printers (which loads libcups, as /printers or a print does). A private session bus with
the stand-in watcher of tests/e2e/desktop_services.py; RUNS agents one after another.

  KIV_BIN_DIR=build/bin RUNS=20 /usr/bin/python3 bench/tray_linux.py

Needs Debian's python3-dbus, hence /usr/bin/python3. Figures, not a test.
"""
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import agent as kiv  # noqa: E402
from cupsbed import CupsBed  # noqa: E402
from desktop import SessionBus, TrayItem, eventually  # noqa: E402

RUNS = int(os.environ.get("RUNS", "20"))
ICON = os.path.join(kiv.REPO, "resources", "app-icon.ico")


def one_run(bus, desk, bed):
    env = {k: v for k, v in bed.client_env({}).items() if k.startswith("CUPS_")}
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    agent = kiv.Agent(env=env, start=False)
    shutil.copy(ICON, os.path.join(agent.dir, "app-icon.ico"))
    started = time.time()
    agent.start()
    prefix = "org.kde.StatusNotifierItem-%d-" % agent.proc.pid
    reg = eventually(lambda: [r for r in desk.records("RegisterStatusNotifierItem")
                              if r["service"].startswith(prefix)], what="registration")[0]
    item = TrayItem(bus.conn, reg["service"])
    item.prop("IconPixmap")
    eventually(lambda: len(item.entries()) == 7, what="the menu")
    time.sleep(1.0)  # idle: nothing runs but the waiting threads
    tray = agent.memory_kib()["VmRSS"]
    item.about_to_show(5)
    eventually(lambda: item.entries()[4][4], what="the chooser's entries")
    time.sleep(1.0)
    chooser = agent.memory_kib()["VmRSS"]
    agent.stop()
    return reg["time"] - started, tray, chooser


def no_tray():
    with kiv.Agent() as agent:
        time.sleep(1.0)
        return agent.memory_kib()["VmRSS"]


def main():
    bed = CupsBed()
    try:
        bed.add_queue("Receipt80")
        with SessionBus() as bus, bus.services(watcher=True) as desk:
            results = [one_run(bus, desk, bed) for _ in range(RUNS)]
    finally:
        bed.stop()
    times = sorted(r[0] * 1000 for r in results)
    print("start to registration (ms): median %.1f, fastest %.1f, slowest %.1f over %d runs"
          % (statistics.median(times), times[0], times[-1], RUNS))
    print("idle VmRSS (KiB): no bus, no tray %d" % no_tray())
    for label, index in (("tray shown", 1), ("tray, chooser opened", 2)):
        rss = sorted(r[index] for r in results)
        print("idle VmRSS (KiB): %s: median %d, min %d, max %d" % (label, statistics.median(rss), rss[0], rss[-1]))


if __name__ == "__main__":
    main()
