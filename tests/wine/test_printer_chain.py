"""The command chain behind the in-process spooler, under wine as on a Chinese Windows
(LANG=zh_CN.UTF-8) with no print system behind it: KIV_DIRECT_SPOOLER=0, the stand-in
powershell.exe and wmic.exe first on PATH writing code page 936 unless asked for UTF-8.
Then the time limits against stand-ins that never end, and the sockets a hung child must not
hold."""
import os
import socket
import subprocess
import time
import unittest

from winenv import BIN_DIR, CHINESE, REPO, WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl

FAKES = os.path.join(BIN_DIR, "fakes")
PAGE = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")
NAMES = ["XP-58", "小票机", "Office-Fax"]
UTF8_OUTPUT = "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
LIST = UTF8_OUTPUT + "Get-Printer | Select-Object -ExpandProperty Name"
LIMIT_MS = 1500
MARGIN_S = 5.0  # wine's process starts and the fallbacks' own failures, on a busy machine


def warnings_of(agent):
    """The delivery steps' WARN records (the listing's own time limits aside)."""
    return [r[3] for r in agent.log_records() if r[1].strip() == "WARN" and r[2] == "kiv_print_agent::printer"
            and not r[3].startswith("打印机查询超时: ")]


class ChainBase(unittest.TestCase):
    def setUp(self):
        self.env = WineEnv().__enter__()
        self.addCleanup(self.env.__exit__, None, None, None)
        self.env.environ.update(CHINESE)
        self.env.environ["WINEPATH"] = self.env.winepath(FAKES)
        self.calls_file = os.path.join(self.env.dir, "calls.bin")

    def agent(self, printer_name="", **env):
        base = {"KIV_DIRECT_SPOOLER": "0", "KIV_FAKE_PRINTERS": "|".join(NAMES), "KIV_FAKE_DEFAULT": "小票机",
                "KIV_FAKE_LOG": self.env.winepath(self.calls_file)}
        base.update(env)
        agent = self.env.agent(printer_name=printer_name, env=base)
        self.addCleanup(agent.__exit__, None, None, None)
        return agent

    def calls(self):
        with open(self.calls_file, "rb") as f:
            entries = f.read().decode("utf-8").split("\x1e\n")[:-1]
        return [(e.split("\0")[0].lower(), e.split("\0")[1:-1]) for e in entries]

    def print_page(self, agent, *headers, timeout=120):
        args = ["--data-binary", "@" + PAGE] + [a for h in headers for a in ("-H", h)]
        return curl(agent.url("/print"), "-X", "POST", *args, timeout=timeout).json()

    def spool_files(self):
        return [n for n in os.listdir(self.env.temp) if n.startswith("kiv_rcpt_")]


class ChainOnAChineseWindows(ChainBase):
    def test_names_default_rule_and_the_chinese_error_come_back_whole(self):
        agent = self.agent()
        self.assertEqual(curl(agent.url("/printers")).json(), {"data": NAMES, "success": True})
        # No print system: the stand-in's OpenPrinterW fails, and so do the share and the copy.
        answer = self.print_page(agent)
        self.assertEqual(answer, {"error": "无法连接打印机 [小票机]，请检查打印机是否已开启", "success": False})
        self.assertIn("未指定打印机，优先使用系统默认打印机: 小票机", agent.messages())
        warnings = warnings_of(agent)
        self.assertRegex(warnings[0], r"^Spooler 方式失败: Spooler 失败: 无法打开打印机 “小票机”: \d+$")
        self.assertRegex(warnings[1], r"^UNC 写入失败: .+ \(os error \d+\)$")
        self.assertNotIn("\ufffd", agent.log())
        self.assertEqual(self.spool_files(), [])
        powershell = [args[-1] for tool, args in self.calls() if tool == "powershell.exe"]
        self.assertEqual(powershell[:1], [LIST])
        self.assertTrue(all(a.startswith(UTF8_OUTPUT) or a.startswith("\n" + UTF8_OUTPUT.rstrip("; ") + "\n")
                            for a in powershell), powershell)

    def test_wmic_code_page_output_read_right(self):
        agent = self.agent(KIV_FAKE_FAIL="powershell")
        self.assertEqual(curl(agent.url("/printers")).json(), {"data": NAMES, "success": True})
        self.assertEqual([tool for tool, _ in self.calls()], ["powershell.exe", "wmic.exe"])
        self.assertNotIn("\ufffd", agent.log())


class TimeLimits(ChainBase):
    def test_hung_listing_and_script_are_ended_and_the_chain_goes_on(self):
        agent = self.agent(KIV_FAKE_HANG="list script", KIV_LIST_TIMEOUT_MS=str(LIMIT_MS),
                           KIV_DISPATCH_TIMEOUT_MS=str(LIMIT_MS))
        started = time.monotonic()
        self.assertEqual(curl(agent.url("/printers")).json(), {"data": NAMES, "success": True})
        listed = time.monotonic() - started
        self.assertEqual([tool for tool, _ in self.calls()], ["powershell.exe", "wmic.exe"])
        started = time.monotonic()
        answer = self.print_page(agent, "x-printer-name: XP-58")
        printed = time.monotonic() - started
        self.assertEqual(answer, {"error": "无法连接打印机 [XP-58]，请检查打印机是否已开启", "success": False})
        warnings = warnings_of(agent)
        self.assertEqual(warnings[0], "Spooler 方式失败: powershell 运行超过 %d ms，已结束" % LIMIT_MS)
        self.assertTrue(warnings[1].startswith("UNC 写入失败: "), warnings)
        for took in (listed, printed):
            self.assertGreaterEqual(took, LIMIT_MS / 1000)
            self.assertLess(took, LIMIT_MS / 1000 + MARGIN_S)
        # The stand-in and the copy it started of itself are gone, as is the spool file.
        self.env.wait_until(lambda: not self.env.processes("powershell.exe"), 5, "no stand-in left")
        self.assertEqual(self.spool_files(), [])
        print("\nhung listing answered after %.2f s, hung script after %.2f s (limit %.1f s)"
              % (listed, printed, LIMIT_MS / 1000))


class LogRecords(ChainBase):
    """A record for every fallback that used to be silent, one case each."""

    def test_silent_fallbacks_leave_a_record(self):
        page = os.path.join(self.env.dir, "logo.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write('<div class="rp-logo"><img src="C:\\nowhere\\logo.png"></div><p>x</p>')
        agent = self.agent(KIV_FAKE_HANG="list default", KIV_LIST_TIMEOUT_MS=str(LIMIT_MS))
        hung_list = "powershell 运行超过 %d ms，已结束" % LIMIT_MS
        cases = [
            # (what, curl arguments, level, target, the record's opening)
            ("a hung listing", [agent.url("/printers")], "WARN", "printer", "打印机查询超时: " + hung_list),
            ("a hung default, named in the choice", [agent.url("/print"), "--data-binary", "@" + page],
             "INFO", "printer", "未指定打印机，优先使用热敏打印机: XP-58 (默认打印机查询失败: " + hung_list + ")"),
            ("a logo that cannot be read", None, "WARN", "escpos", "Logo 无法加载: C:\\nowhere\\logo.png: "),
            ("a non-ASCII x-printer-name", [agent.url("/print"), "--data-binary", "@" + PAGE,
                                            "-H", "x-printer-name: 小票机"],
             "WARN", "server", "x-printer-name 含非 ASCII 字符，已忽略 (中文名请用 x-printer-name-utf8): 小票机"),
        ]
        for what, args, level, target, opening in cases:
            with self.subTest(what):
                if args:
                    curl(*args, timeout=120)
                records = [r for r in agent.log_records()
                           if r[1].strip() == level and r[2] == "kiv_print_agent::" + target and r[3].startswith(opening)]
                self.assertEqual(len(records), 1, (opening, agent.messages()))
        self.assertFalse(any("\r" in m for m in agent.messages()), agent.messages())


class Inheritance(ChainBase):
    HEAD_TIMEOUT_S = 3.0

    def test_a_hung_child_holds_neither_a_closed_connection_nor_the_port(self):
        agent = self.agent(printer_name="XP-58", KIV_FAKE_HANG="script",
                           KIV_HEAD_TIMEOUT_MS=str(int(self.HEAD_TIMEOUT_S * 1000)))
        # A connection open while the child starts, closed by the agent (no request within the
        # head's time limit) while the child still runs: the close must reach the client.
        conn = socket.create_connection(("127.0.0.1", agent.port), timeout=30)
        self.addCleanup(conn.close)
        opened = time.monotonic()
        printing = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--data-binary", "@" + PAGE,
                                     agent.url("/print")], stdin=subprocess.DEVNULL)
        self.addCleanup(printing.kill)
        self.env.wait_until(lambda: self.env.processes("powershell.exe"), 30, "the script's stand-in running")
        self.assertLess(time.monotonic() - opened, self.HEAD_TIMEOUT_S, "the child started too late to test")
        conn.settimeout(self.HEAD_TIMEOUT_S + 5)
        try:
            self.assertEqual(conn.recv(65536), b"")
        except socket.timeout:
            self.fail("the connection the agent closed stayed open while the child ran")
        self.assertTrue(self.env.processes("powershell.exe"), "the child still runs")
        # Ended while the child hangs: the port is free at once and a new agent binds it.
        agent.stop()
        again = self.env.agent(port=agent.port, env=agent.extra_env, start=False)
        self.addCleanup(again.__exit__, None, None, None)
        again.start(timeout=30)
        self.assertEqual(curl(again.url("/")).status, 200)
        self.env.wait_until(lambda: not self.env.processes("powershell.exe"), 10, "the hung stand-in ended")


if __name__ == "__main__":
    unittest.main()
