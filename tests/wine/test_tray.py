"""The tray under wine with Xvfb and openbox: the icon in wine's notification area, its menu
and the printer chooser driven with xdotool, and the agent without a display.

Wine draws Chinese texts as boxes, so entries are picked by keys counted from the bottom of a
menu and checked through the log, the configuration file and GET "/", never by pixels."""
import os
import re
import shutil
import subprocess
import threading
import time
import unittest

from winenv import BIN_DIR, CHINESE, WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl, config_toml

AGENT_CLASS = r"^kiv-print-agent\.exe$"
TRAY_FAILED = "系统托盘启动失败"
# Keys from no selection: Up takes the last entry (the label on top is never reached).
MENU_QUIT, MENU_PRINTER, MENU_LOG, MENU_STATUS = 1, 2, 3, 4
CHOOSER_SECOND = 1  # the last of default, separator and two printers
STATUS_TITLE = "Kiv 小票打印代理"
MESSAGE_TITLE = "Kiv打印代理"


class Desk:
    """The X display of a WineEnv, seen and driven through xdotool; every wait has a deadline."""

    def __init__(self, env):
        self.env = env

    def _run(self, *args):
        return subprocess.run(args, env=self.env.environ, capture_output=True, text=True,
                              timeout=30).stdout

    def visible(self, *search):
        return self._run("xdotool", "search", "--onlyvisible", *search).split()

    def origin(self, window):
        # xwininfo, not xdotool: xdotool adds the frame's offset to framed windows.
        info = self._run("xwininfo", "-id", window)
        x = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
        y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        return int(x.group(1)), int(y.group(1))

    def tray_window(self, timeout=30):
        found = self.env.wait_until(lambda: self.visible("--name", "^Wine System Tray$"), timeout,
                                    "wine's tray window")
        return found[0]

    def menus(self):
        """The open popup menus of the agent: its viewable windows that have no name."""
        return [w for w in self.visible("--classname", AGENT_CLASS)
                if self._run("xdotool", "getwindowname", w).strip() == ""]

    def wait_menu(self, before=(), timeout=10):
        found = self.env.wait_until(lambda: [m for m in self.menus() if m not in before], timeout,
                                    "a popup menu")
        return found[0]

    def click_icon(self, button=1):
        """Clicks the agent's icon (the first one in wine's tray) and gives the menu it opens."""
        x, y = self.origin(self.tray_window())
        before = self.menus()
        self._run("xdotool", "mousemove", str(x + 10), str(y + 10), "click", str(button))
        return self.wait_menu(before)

    def pick(self, menu, ups):
        """Picks the entry UPS places from the bottom of MENU and waits until the menu is gone."""
        x, y = self.origin(menu)
        # The focus goes to the menu's own window in the same call, or the keys are lost.
        self._run("xdotool", "mousemove", str(x), str(y), "windowfocus", menu,
                  "key", "--delay", "60", *(["Up"] * ups), "Return")
        self.env.wait_until(lambda: menu not in self.menus(), 10, "the menu closing")

    def wait_box(self, title, timeout=15):
        return self.env.wait_until(lambda: self.visible("--name", "^%s$" % re.escape(title)), timeout,
                                   "a message box titled %s" % title)[0]

    def box_text(self, title):
        """The text of the open box titled TITLE, read by a program in the same prefix."""
        r = self.env.run([self.env.exe("kiv-test-box-text.exe"), title])
        return r.stdout.decode("utf-8") if r.returncode == 0 else None

    def close_box(self, box):
        self._run("xdotool", "windowfocus", box, "key", "Return")
        self.env.wait_until(lambda: box not in self.visible("--name", "."), 10, "the box closing")


def tray_failures(agent):
    return [m for m in agent.messages() if m.startswith(TRAY_FAILED)]


class TrayOnADesktop(unittest.TestCase):
    def setUp(self):
        self.env = WineEnv(display=True).__enter__()
        self.addCleanup(self.env.__exit__, None, None, None)
        self.desk = Desk(self.env)

    def two_printers(self):
        """The agent's environment with the fake powershell.exe first on PATH, listing two printers
        (the spooler in process is switched off: it would ask wine's, which has none)."""
        return {"WINEPATH": self.env.winepath(os.path.join(BIN_DIR, "fakes")),
                "KIV_FAKE_PRINTERS": "POS-58|XP-80", "KIV_DIRECT_SPOOLER": "0"}

    def start_agent(self, **kw):
        agent = self.env.agent(start=False, **kw)
        self.addCleanup(agent.__exit__, None, None, None)
        shown = []
        watcher = threading.Thread(target=lambda: shown.append((self.desk.tray_window(), time.monotonic())))
        started = time.monotonic()
        watcher.start()
        agent.start()
        watcher.join()
        self.assertTrue(shown, "wine's tray window never appeared")
        print("\nstart to icon shown: %.2f s" % (shown[0][1] - started))
        return agent

    def test_icon_shown_and_quit_ends_the_agent_with_status_0(self):
        agent = self.start_agent()
        self.desk.pick(self.desk.click_icon(), MENU_QUIT)
        self.assertEqual(agent.proc.wait(30), 0)
        self.assertEqual(tray_failures(agent), [])
        self.assertEqual(agent.messages("kiv_print_agent::tray")[-1:], ["用户点击退出"])

    def test_quit_during_a_hung_print_leaves_no_receipt_on_disk(self):
        self.env.environ.update(CHINESE)
        extra = dict(self.two_printers(), KIV_FAKE_HANG="script")
        agent = self.start_agent(env=extra)
        answers = []

        def print_receipt():
            try:
                answers.append(curl(agent.url("/print"), "--data-binary", "<p>收据</p>", "-H", "x-printer-name: XP-80",
                                    timeout=60))
            except AssertionError as e:  # the connection may go with the agent
                answers.append(e)
        printing = threading.Thread(target=print_receipt)
        printing.start()
        receipts = lambda: [n for n in os.listdir(self.env.temp) if n.startswith("kiv_rcpt_")]
        self.env.wait_until(receipts, 30, "the spool file of the hung script")
        self.desk.pick(self.desk.click_icon(), MENU_QUIT)
        # The agent ends within 4 s of its own clock; wine on a loaded machine takes longer to
        # let a process with a hung child go, so the wait is wide and a miss says where it was.
        try:
            status = agent.proc.wait(90)
        except subprocess.TimeoutExpired:
            self.fail("no end within 90 s of 退出; the last records: %r" % agent.messages()[-12:])
        self.assertEqual(status, 0)
        printing.join(60)
        self.assertEqual(receipts(), [])
        self.assertEqual(agent.messages("kiv_print_agent::tray").count("用户点击退出"), 1)

    def test_icon_added_again_when_the_taskbar_is_made_anew(self):
        agent = self.start_agent()
        restart = self.env.exe("kiv-test-taskbar-restart.exe")
        self.assertEqual(self.env.run([restart, "forget"]).returncode, 0)
        # Wine hides its tray window while it holds no icon.
        self.env.wait_until(lambda: not self.desk.visible("--name", "^Wine System Tray$"), 10,
                            "the tray emptied")
        self.assertEqual(self.env.run([restart, "announce"]).returncode, 0)
        self.desk.pick(self.desk.click_icon(), MENU_QUIT)
        self.assertEqual(agent.proc.wait(30), 0)

    def test_status_box_lists_the_printers(self):
        agent = self.start_agent(env=self.two_printers())
        # The right button opens the menu as the left one does.
        self.desk.pick(self.desk.click_icon(button=3), MENU_STATUS)
        box = self.desk.wait_box(STATUS_TITLE)
        self.assertEqual(self.desk.box_text(STATUS_TITLE),
                         "状态: 运行中 ✓\n监听端口: %d\n\n已检测到打印机:\n  1. POS-58\n  2. XP-80" % agent.port)
        self.desk.close_box(box)

    def test_chooser_pick_is_saved_and_used_at_once(self):
        agent = self.start_agent(env=self.two_printers())
        self.assertEqual(curl(agent.url("/")).json()["printer"], "(默认)")
        # The folder gone since start-up: the save makes it again.
        config_dir = os.path.join(self.env.appdata, "KivPrintAgent")
        shutil.rmtree(config_dir)
        self.desk.pick(self.desk.click_icon(), MENU_PRINTER)
        chooser = self.desk.wait_menu(timeout=30)  # once the printers are listed
        keys_sent = time.monotonic()
        self.desk.pick(chooser, CHOOSER_SECOND)
        closed = time.monotonic()
        self.env.wait_until(lambda: curl(agent.url("/")).json()["printer"] == "XP-80", 10,
                            "GET / showing the new printer")
        shown = time.monotonic()
        print("\nchooser pick to GET / showing it: %.3f s from the keys, %.3f s from the menu closing"
              % (shown - keys_sent, shown - closed))
        with open(os.path.join(config_dir, "config.toml"), newline="") as f:
            self.assertEqual(f.read(), config_toml(agent.port, "XP-80"))
        box = self.desk.wait_box(MESSAGE_TITLE)
        self.assertEqual(self.desk.box_text(MESSAGE_TITLE), "已设置打印机: XP-80")
        self.desk.close_box(box)
        self.assertIn("用户指定打印机: XP-80", agent.messages("kiv_print_agent::tray"))

    def test_view_log_opens_the_log_in_notepad(self):
        agent = self.start_agent()
        self.desk.pick(self.desk.click_icon(), MENU_LOG)
        # Notepad names the file it opened in its title.
        self.env.wait_until(lambda: self.desk.visible("--name", r"^kiv-print-agent\.log"), 30,
                            "notepad showing the log")
        self.assertIsNone(agent.proc.poll())


class TrayWithoutADisplay(unittest.TestCase):
    def test_one_error_record_and_http_still_served(self):
        with WineEnv() as env, env.agent() as agent:
            env.wait_until(lambda: tray_failures(agent), 30, "the tray's failure record")
            self.assertEqual(curl(agent.url("/")).status, 200)
            records = [r[1:] for r in agent.log_records() if r[3].startswith(TRAY_FAILED)]
        self.assertEqual(len(records), 1, records)
        level, target, message = records[0]
        self.assertEqual((level, target), ("ERROR", "kiv_print_agent"))
        self.assertRegex(message, r"^系统托盘启动失败: \S")


if __name__ == "__main__":
    unittest.main()
