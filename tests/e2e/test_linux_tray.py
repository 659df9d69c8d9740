"""The Linux tray end to end: the agent's StatusNotifierItem and dbusmenu on a private session
bus, driven as a panel drives them, with a stand-in panel (watcher) and notification daemon."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from agent import Agent, REPO, config_toml, curl
from cupsbed import CupsBed
from desktop import SessionBus, TrayItem, eventually

HERE = os.path.dirname(os.path.abspath(__file__))
ICON = os.path.join(REPO, "resources", "app-icon.ico")
QUEUES = ["Front_Desk", "Kitchen"]
TRAY_FAILED = "系统托盘启动失败: "

# Records the arguments of each run, one JSON list a line, and exits as a closed dialog does.
FAKE_PROGRAM = """#!/usr/bin/env python3
import json, sys
with open(sys.argv[0] + ".calls", "a", encoding="utf-8") as f:
    f.write(json.dumps(sys.argv[1:], ensure_ascii=False) + "\\n")
"""


def fake_programs(folder, *names):
    """FOLDER with recording stand-ins for NAMES; calls(name) reads what each was given."""
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(FAKE_PROGRAM)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def calls(folder, name):
    try:
        with open(os.path.join(folder, name + ".calls"), encoding="utf-8") as f:
            return [json.loads(l) for l in f]
    except FileNotFoundError:
        return []


def tray_agent(bus, bed=None, fakes=None, printer_name=""):
    """An agent on BUS with the icon file beside it, as the build tree and the package have."""
    env = bed.client_env({}) if bed else {}
    env = {k: v for k, v in env.items() if k.startswith("CUPS_")}
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    if fakes:
        env["PATH"] = fakes + os.pathsep + os.environ["PATH"]
    agent = Agent(env=env, printer_name=printer_name, start=False)
    shutil.copy(ICON, os.path.join(agent.dir, "app-icon.ico"))
    return agent.start()


def item_of(desk, agent, count=1):
    """The item that AGENT registered (its COUNTth registration), as a panel sees it."""
    prefix = "org.kde.StatusNotifierItem-%d-" % agent.proc.pid
    regs = eventually(lambda: [r for r in desk.records("RegisterStatusNotifierItem")
                               if r["service"].startswith(prefix)][count - 1:],
                      what="registration %d of the agent's item" % count)
    return TrayItem(desk.bus.conn, regs[0]["service"])


def pixel(pixmap, x, y):
    width, _, data = pixmap
    i = (y * width + x) * 4
    return tuple(data[i:i + 4])


class TrayMenu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = CupsBed()
        cls.addClassCleanup(cls.bed.stop)
        for name in QUEUES:
            cls.bed.add_queue(name)
        cls.bus = SessionBus()
        cls.addClassCleanup(cls.bus.stop)
        cls.desk = cls.bus.services(watcher=True, notifications=True)
        cls.addClassCleanup(cls.desk.stop)
        cls.fakes = tempfile.mkdtemp(prefix="kiv-fakes-")
        cls.addClassCleanup(shutil.rmtree, cls.fakes, True)
        fake_programs(cls.fakes, "xdg-open")

    def start(self, printer_name="Kitchen"):
        agent = tray_agent(self.bus, self.bed, self.fakes, printer_name)
        self.addCleanup(agent.stop)
        return agent, item_of(self.desk, agent)

    def notifications_after(self, count):
        return self.desk.wait_record("Notify", count)[count - 1]

    def open_chooser(self, item):
        """Opens the chooser's submenu and gives its entries once the printers are in."""
        item.about_to_show(5)
        return eventually(lambda: item.entries()[4][4], what="the chooser's entries")

    def test_item_shows_the_tooltip_the_icon_and_the_seven_entries(self):
        agent, item = self.start()
        tooltip = "Kiv打印代理 :%d" % agent.port
        self.assertEqual(item.prop("Title"), tooltip)
        self.assertEqual(item.prop("ToolTip"), ("", [], tooltip, ""))
        self.assertEqual((item.prop("Id"), item.prop("Status"), item.prop("ItemIsMenu")),
                         ("kiv-print-agent", "Active", True))
        pixmaps = item.prop("IconPixmap")
        self.assertEqual([(w, h, len(d)) for w, h, d in pixmaps], [(s, s, s * s * 4) for s in (16, 32, 64)])
        big = pixmaps[2]
        # ARGB in network order: a transparent corner, the dark body, the green light.
        self.assertEqual(pixel(big, 0, 0)[0], 0)
        self.assertEqual(pixel(big, 20, 56), (255, 44, 62, 80))
        self.assertEqual(pixel(big, 51, 50), (255, 46, 204, 113))

        entries = eventually(lambda: len(item.entries()) == 7 and item.entries(), what="seven entries")
        self.assertEqual([(e[1], e[2], e[3]) for e in entries], [
            ("standard", "Kiv 小票打印代理 v0.1.0 (:%d)" % agent.port, False),
            ("separator", None, True),
            ("standard", "运行状态", True),
            ("standard", "查看日志", True),
            ("standard", "指定打印机", True),
            ("separator", None, True),
            ("standard", "退出", True)])
        self.assertEqual(item.layout()[1]["children"][4]["props"].get("children-display"), "submenu")

        printers = curl(agent.url("/printers")).json()["data"]
        self.assertEqual(sorted(printers), sorted(QUEUES))
        chooser = self.open_chooser(item)
        shown = [(c["props"].get("type", "standard"), c["props"].get("label"), c["props"].get("toggle-state"))
                 for c in chooser]
        # Underscores are doubled: a single one would mark an access key, not show.
        self.assertEqual(shown, [("standard", "系统默认打印机", 0), ("separator", None, None)]
                         + [("standard", p.replace("_", "__"), 1 if p == "Kitchen" else 0) for p in printers])
        self.assertTrue(all(c["props"].get("toggle-type") == "checkmark" for c in chooser if "label" in c["props"]))

    def test_a_pick_in_the_submenu_is_stored_saved_and_told(self):
        agent, item = self.start()
        before = len(self.desk.records("Notify"))
        chooser = self.open_chooser(item)
        front = next(c for c in chooser if c["props"].get("label") == "Front__Desk")
        item.click(front["id"])
        agent.wait_log("用户指定打印机: Front_Desk")
        with open(os.path.join(agent.home, ".config", "KivPrintAgent", "config.toml")) as f:
            self.assertEqual(f.read(), config_toml(agent.port, "Front_Desk"))
        self.assertEqual(curl(agent.url("/")).json()["printer"], "Front_Desk")
        note = self.notifications_after(before + 1)
        self.assertEqual((note["summary"], note["body"]), ("Kiv打印代理", "已设置打印机: Front_Desk"))
        marks = eventually(lambda: {c["props"].get("label"): c["props"].get("toggle-state")
                                    for c in item.entries()[4][4]}.get("Front__Desk") == 1
                           and item.entries()[4][4], what="the check mark on the new printer")
        self.assertEqual([c["props"].get("toggle-state") for c in marks if c["props"].get("label") == "Kitchen"], [0])

        # A panel that shows the submenu without asking first: the pick still lands, on the
        # entry of the same name in a fresh list.
        item.event(5, "closed")
        default = next(c for c in item.entries()[4][4] if c["props"].get("label") == "系统默认打印机")
        item.click(default["id"])
        agent.wait_log("用户指定打印机: 系统默认打印机")
        self.assertEqual(curl(agent.url("/")).json()["printer"], "(默认)")

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_a_pick_saved_on_a_full_disk_keeps_the_old_settings(self):
        env = {k: v for k, v in self.bed.client_env({}).items() if k.startswith("CUPS_")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        env["PATH"] = self.fakes + os.pathsep + os.environ["PATH"]
        agent = Agent(env=env, printer_name="Kitchen", start=False)
        self.addCleanup(agent.stop)
        folder = os.path.join(agent.home, ".config", "KivPrintAgent")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", folder])
        with open(os.path.join(folder, "config.toml"), "w") as f:
            f.write(config_toml(agent.port, "Kitchen"))
        filler = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"x" * 4096):
                pass
        except OSError:
            pass
        os.close(filler)
        shutil.copy(ICON, os.path.join(agent.dir, "app-icon.ico"))
        agent.start()
        item = item_of(self.desk, agent)
        front = next(c for c in self.open_chooser(item) if c["props"].get("label") == "Front__Desk")
        item.click(front["id"])
        agent.wait_log("保存配置失败: ")
        self.assertIn("配置保存失败: ", agent.messages("kiv_print_agent::config")[-1])
        with open(os.path.join(folder, "config.toml")) as f:
            self.assertEqual(f.read(), config_toml(agent.port, "Kitchen"))
        self.assertEqual(sorted(os.listdir(folder)), ["config.toml", "filler"])
        agent.proc.terminate()
        agent.proc.wait(10)
        agent.start()
        self.assertEqual(curl(agent.url("/")).json()["printer"], "Kitchen")

    def test_libdbusmenu_reads_the_menu_and_its_click_picks(self):
        # The client library of many panels, not our own reading of the protocol.
        agent, item = self.start()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        r = subprocess.run([sys.executable, os.path.join(HERE, "dbusmenu_client.py"), item.service, "Front__Desk"],
                           env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        menu = json.loads(r.stdout)
        # (The library gives separators no "enabled" default, so theirs is left out.)
        self.assertEqual([(e["type"], e["label"], e["enabled"] if e["type"] == "standard" else None)
                          for e in menu["entries"]], [
            ("standard", "Kiv 小票打印代理 v0.1.0 (:%d)" % agent.port, False), ("separator", None, None),
            ("standard", "运行状态", True), ("standard", "查看日志", True), ("standard", "指定打印机", True),
            ("separator", None, None), ("standard", "退出", True)])
        self.assertEqual(menu["entries"][4]["children-display"], "submenu")
        marked = [(c["label"], c["toggle-type"], c["toggle-state"]) for c in menu["chooser"] if c["type"] == "standard"]
        self.assertIn(("Kitchen", "checkmark", 1), marked)
        self.assertIn(("系统默认打印机", "checkmark", 0), marked)
        agent.wait_log("用户指定打印机: Front_Desk")
        after = {c["label"]: c["toggle-state"] for c in menu["after"] if c["type"] == "standard"}
        self.assertEqual((after["Front__Desk"], after["Kitchen"]), (1, 0))

    def test_status_goes_out_as_a_notification(self):
        agent, item = self.start()
        before = len(self.desk.records("Notify"))
        printers = curl(agent.url("/printers")).json()["data"]
        item.click(3)
        note = self.notifications_after(before + 1)
        lines = "\n".join("  %d. %s" % (i + 1, p) for i, p in enumerate(printers))
        self.assertEqual((note["app_name"], note["summary"], note["body"]),
                         ("Kiv打印代理", "Kiv 小票打印代理",
                          "状态: 运行中 ✓\n监听端口: %d\n\n已检测到打印机:\n%s" % (agent.port, lines)))
        self.assertEqual(note["hints"], {"desktop-entry": "kiv-print-agent"})

    def test_view_log_hands_the_log_to_xdg_open(self):
        agent, item = self.start()
        item.click(4)
        opened = eventually(lambda: calls(self.fakes, "xdg-open"), what="xdg-open")
        self.assertEqual(opened[-1], [agent.log_path])

    def test_quit_ends_with_status_zero_after_its_record(self):
        agent, item = self.start()
        item.click(7)
        self.assertEqual(agent.proc.wait(10), 0)
        last = agent.log_records()[-1]
        self.assertEqual(last[1:], (" INFO", "kiv_print_agent::tray", "用户点击退出"))


class TrayWithoutPanel(unittest.TestCase):
    def test_a_panel_that_starts_later_gets_the_item_and_the_failure_is_logged_once(self):
        with SessionBus() as bus:
            agent = tray_agent(bus)
            self.addCleanup(agent.stop)
            agent.wait_log(TRAY_FAILED)
            self.assertEqual(curl(agent.url("/")).status, 200)
            with bus.services(watcher=True) as desk:
                item_of(desk, agent)
            # The panel restarts: the item is registered with the new one too.
            with bus.services(watcher=True) as desk:
                item = item_of(desk, agent)
                self.assertEqual(item.prop("Title"), "Kiv打印代理 :%d" % agent.port)
            failures = [r[1:] for r in agent.log_records() if r[3].startswith(TRAY_FAILED)]
        self.assertEqual(len(failures), 1, failures)
        self.assertEqual(failures[0][:2], ("ERROR", "kiv_print_agent"))
        self.assertIn("org.kde.StatusNotifierWatcher", failures[0][2])

    def test_without_a_notification_daemon_the_message_is_a_dialog(self):
        fakes = tempfile.mkdtemp(prefix="kiv-fakes-")
        self.addCleanup(shutil.rmtree, fakes, True)
        fake_programs(fakes, "zenity")
        with SessionBus() as bus, bus.services(watcher=True) as desk:
            agent = tray_agent(bus, fakes=fakes)
            self.addCleanup(agent.stop)
            item_of(desk, agent).click(3)
            shown = eventually(lambda: calls(fakes, "zenity"), what="the dialog")
        self.assertEqual(shown[0][:3], ["--info", "--no-markup", "--title=Kiv 小票打印代理"])
        self.assertTrue(shown[0][3].startswith("--text=状态: 运行中 ✓\n监听端口: %d\n" % agent.port), shown)


if __name__ == "__main__":
    unittest.main()
