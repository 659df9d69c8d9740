"""The Windows printer paths under wine, with stand-ins for powershell.exe and wmic.exe first on
PATH: the listing and the automatic choice, the wmic fallback, a print through the spooler
step (the stand-in sends the spool file with winspool, which wine hands to a private cupsd
whose queue captures the bytes), a name with a quote, and the share and copy failures."""
import os
import subprocess
import time
import unittest

from winenv import BIN_DIR, REPO, WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl
from cupsbed import CaptureServer, CupsBed

FAKES = os.path.join(BIN_DIR, "fakes")
PAGE = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")
QUOTED = "Kiv\u2019s-Printer"  # CUPS takes a typographic quote in a queue name, not an ASCII one


class PrintersUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = CupsBed()
        cls.queues = {name: cls.bed.add_queue(name) for name in ("Office", "XP-58")}
        cls.queues[QUOTED] = cls.add_utf8_queue(QUOTED)
        cls.env = WineEnv().__enter__()
        cls.env.environ.update(cls.bed.client_env({}))
        cls.env.environ["WINEPATH"] = cls.env.winepath(FAKES)
        r = cls.env.run([WineEnv.exe("kiv-escpos.exe"), "--width", "32", PAGE], check=True)
        cls.expected = r.stdout

    @classmethod
    def add_utf8_queue(cls, name):
        # lpadmin refuses names beyond ASCII in the C locale the bed's client runs in.
        capture = CaptureServer()
        env = cls.bed.client_env()
        env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run(["lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:%d" % capture.port],
                       env=env, check=True, capture_output=True, timeout=60)
        cls.bed.queues[name] = capture
        return capture

    @classmethod
    def tearDownClass(cls):
        cls.env.__exit__(None, None, None)
        cls.bed.stop()

    def setUp(self):
        for capture in self.queues.values():
            capture.clear()
        self.calls_file = os.path.join(self.env.dir, "calls-%s.bin" % self._testMethodName)

    def agent(self, printers, default="", fail="", printer_name=""):
        return self.env.agent(printer_name=printer_name, env={
            "KIV_FAKE_PRINTERS": "|".join(printers), "KIV_FAKE_DEFAULT": default,
            "KIV_FAKE_FAIL": fail, "KIV_FAKE_LOG": self.env.winepath(self.calls_file)})

    def calls(self):
        """[(tool, [arguments])] in the order the stand-ins were run."""
        with open(self.calls_file, "rb") as f:
            entries = f.read().decode("utf-8").split("\x1e\n")[:-1]
        return [(e.split("\0")[0].lower(), e.split("\0")[1:-1]) for e in entries]

    def print_page(self, agent, *headers):
        with open(PAGE, "rb") as f:
            body = f.read()
        args = ["--data-binary", "@" + PAGE] + [a for h in headers for a in ("-H", h)]
        self.assertTrue(body)
        return curl(agent.url("/print"), "-X", "POST", *args).json()

    def spool_files(self):
        return [n for n in os.listdir(self.env.temp) if n.startswith("kiv_rcpt_")]

    def test_listing_and_the_automatic_choice(self):
        with self.agent(["Office", "XP-58"]) as agent:
            self.assertEqual(curl(agent.url("/printers")).json(), {"data": ["Office", "XP-58"], "success": True})
            started = time.monotonic()
            self.assertEqual(self.print_page(agent), {"msg": "ok (spooler)", "success": True})
            elapsed = time.monotonic() - started
            self.assertEqual(self.queues["XP-58"].wait_jobs(1)[0].data, self.expected)
            self.assertIn("未指定打印机，优先使用热敏打印机: XP-58", agent.messages())
        print("\none automatic print through the stand-in spooler under wine: %.2f s" % elapsed)
        tools = [tool for tool, _ in self.calls()]
        self.assertEqual(tools[:1], ["powershell.exe"])
        self.assertNotIn("wmic.exe", tools)
        default_query = [args for tool, args in self.calls() if "Win32_Printer" in args[-1]]
        self.assertEqual(default_query, [["-NoProfile", "-Command", "Get-CimInstance -ClassName Win32_Printer "
                                          "-Filter 'Default=TRUE' | Select-Object -ExpandProperty Name"]])
        self.assertEqual(self.spool_files(), [])

    def test_the_default_printer_wins_in_any_letter_case(self):
        with self.agent(["XP-58", "Office"], default="office") as agent:
            self.assertEqual(self.print_page(agent), {"msg": "ok (spooler)", "success": True})
            self.assertEqual(self.queues["Office"].wait_jobs(1)[0].data, self.expected)
            self.assertIn("未指定打印机，优先使用系统默认打印机: Office", agent.messages())

    def test_wmic_answers_when_powershell_fails(self):
        with self.agent(["Office", "XP-58"], fail="powershell") as agent:
            self.assertEqual(curl(agent.url("/printers")).json(), {"data": ["Office", "XP-58"], "success": True})
        self.assertEqual(self.calls(), [("powershell.exe", ["-NoProfile", "-Command",
                                                            "Get-Printer | Select-Object -ExpandProperty Name"]),
                                        ("wmic.exe", ["printer", "get", "name"])])

    def test_a_name_with_a_quote_reaches_the_spooler_unchanged(self):
        with self.agent([QUOTED], printer_name=QUOTED) as agent:
            self.assertEqual(self.print_page(agent), {"msg": "ok (spooler)", "success": True})
            self.assertEqual(self.queues[QUOTED].wait_jobs(1)[0].data, self.expected)
        script = self.calls()[-1][1][-1]
        self.assertIn("'Kiv\u2019\u2019s-Printer'", script)

    def test_share_and_copy_fail_and_the_answer_names_the_printer(self):
        with self.agent(["Office"], printer_name="Nowhere 1") as agent:
            answer = self.print_page(agent)
            self.assertEqual(answer, {"error": "无法连接打印机 [Nowhere 1]，请检查打印机是否已开启", "success": False})
            warnings = [m for m in agent.messages("kiv_print_agent::printer")]
        self.assertTrue(warnings[0].startswith("Spooler 方式失败: Spooler 失败: OpenPrinter failed"), warnings)
        self.assertRegex(warnings[1], r"^UNC 写入失败: .+ \(os error \d+\)$")
        self.assertEqual(self.spool_files(), [])


if __name__ == "__main__":
    unittest.main()
