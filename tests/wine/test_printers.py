"""Printing under wine as on a Chinese Windows (LANG=zh_CN.UTF-8: code page 936), over a
private cupsd that wine's spooler hands its jobs to, each queue capturing the bytes it gets.
The agent calls the spooler in its own process: the listing, the default and the prints start
no child process, which the stand-in powershell.exe and wmic.exe first on PATH would record.
With KIV_DIRECT_SPOOLER=0 the spooler script runs instead, through the stand-in."""
import os
import time
import unittest
import urllib.parse

from winenv import BIN_DIR, CHINESE, REPO, WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl
from cupsbed import CupsBed

FAKES = os.path.join(BIN_DIR, "fakes")
PAGE = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")
QUEUES = ("XP-58", "小票机", "Office-Fax")
DEFAULT = "小票机"
QUOTED = "Kiv\u2019s-Printer"  # CUPS takes a typographic quote in a queue name, not an ASCII one


class PrintersUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = CupsBed()
        cls.queues = {name: cls.bed.add_queue(name, default=(name == DEFAULT)) for name in QUEUES + (QUOTED,)}
        cls.env = WineEnv().__enter__()
        cls.env.environ.update(cls.bed.client_env({}))
        cls.env.environ.update(CHINESE)
        cls.env.environ["WINEPATH"] = cls.env.winepath(FAKES)
        r = cls.env.run([WineEnv.exe("kiv-escpos.exe"), "--width", "32", PAGE], check=True)
        cls.expected = r.stdout

    @classmethod
    def tearDownClass(cls):
        cls.env.__exit__(None, None, None)
        cls.bed.stop()

    def setUp(self):
        for capture in self.queues.values():
            capture.clear()
        self.calls_file = os.path.join(self.env.dir, "calls-%s.bin" % self._testMethodName)

    def agent(self, printer_name="", **env):
        env.update(KIV_FAKE_PRINTERS="Fake-1", KIV_FAKE_DEFAULT="Fake-1",
                   KIV_FAKE_LOG=self.env.winepath(self.calls_file))
        return self.env.agent(printer_name=printer_name, env=env)

    def calls(self):
        """[(tool, [arguments])] in the order the stand-ins were run."""
        if not os.path.exists(self.calls_file):
            return []
        with open(self.calls_file, "rb") as f:
            entries = f.read().decode("utf-8").split("\x1e\n")[:-1]
        return [(e.split("\0")[0].lower(), e.split("\0")[1:-1]) for e in entries]

    def print_page(self, agent, *headers):
        args = ["--data-binary", "@" + PAGE] + [a for h in headers for a in ("-H", h)]
        started = time.monotonic()
        answer = curl(agent.url("/print"), "-X", "POST", *args).json()
        return answer, time.monotonic() - started

    def assert_printed(self, queue, answer):
        self.assertEqual(answer, {"msg": "ok (spooler)", "success": True})
        self.assertEqual(self.queues[queue].wait_jobs(1)[0].data, self.expected)
        self.queues[queue].clear()

    def test_listing_choice_and_named_printers_in_process(self):
        with self.agent() as agent:
            printers = curl(agent.url("/printers")).json()
            self.assertTrue(printers["success"])
            self.assertCountEqual(printers["data"], QUEUES + (QUOTED,))
            answer, elapsed = self.print_page(agent)
            self.assert_printed(DEFAULT, answer)
            self.assertIn("未指定打印机，优先使用系统默认打印机: 小票机", agent.messages())
            print("\none automatic print in process under wine: %.3f s" % elapsed)
            self.assert_printed("XP-58", self.print_page(agent, "x-printer-name: XP-58")[0])
            utf8_header = "x-printer-name-utf8: " + urllib.parse.quote(DEFAULT)
            self.assert_printed(DEFAULT, self.print_page(agent, utf8_header)[0])
            warnings = agent.messages("kiv_print_agent::printer")
        self.assertEqual([m for m in warnings if "失败" in m], [])
        self.assertEqual(self.calls(), [], "no child process")
        self.assertEqual([n for n in os.listdir(self.env.temp) if n.startswith("kiv_rcpt_")], [])

    def test_the_printer_of_the_configuration_file(self):
        with self.agent(printer_name=DEFAULT) as agent:
            self.assert_printed(DEFAULT, self.print_page(agent)[0])
        self.assertEqual(self.calls(), [])

    def test_the_switch_sends_through_the_script_with_the_name_unchanged(self):
        with self.agent(printer_name=QUOTED, KIV_DIRECT_SPOOLER="0") as agent:
            self.assert_printed(QUOTED, self.print_page(agent)[0])
            self.assertNotIn("\ufffd", agent.log())
        tool, args = self.calls()[-1]
        self.assertEqual(tool, "powershell.exe")
        self.assertTrue(args[-1].startswith("\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding "
                                            "$false\nAdd-Type"), args[-1][:120])
        self.assertIn("SendRaw('Kiv\u2019\u2019s-Printer', $bytes)", args[-1])


if __name__ == "__main__":
    unittest.main()
