"""The 32-bit build in a 32-bit wine prefix (WINEARCH=win32), as on a 32-bit Windows 7 till under
a Chinese code page: it starts, lists a private cupsd's queues, prints in process byte for byte,
and its tray comes up. It also prints its memory at rest and after 64 prints."""
import os
import subprocess
import unittest

from winenv import BIN_DIR32, CHINESE, REPO, WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl
from cupsbed import CupsBed
from test_tray import Desk, tray_failures

AGENT32 = os.path.join(BIN_DIR32, "kiv-print-agent.exe")
PAGE = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")
QUEUES = ("XP-58", "小票机")
DEFAULT = "小票机"
PRINTS = 64


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])


@unittest.skipUnless(os.path.exists(AGENT32), "no 32-bit build at %s (scripts/build-windows.sh)" % BIN_DIR32)
class Win32Till(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = CupsBed()
        cls.queues = {name: cls.bed.add_queue(name, default=(name == DEFAULT)) for name in QUEUES}
        cls.env = WineEnv(display=True, arch="win32").__enter__()
        cls.env.environ.update(cls.bed.client_env({}))
        cls.env.environ.update(CHINESE)
        cls.expected = cls.env.run([cls.env.own_exe("kiv-escpos.exe"), "--width", "32", PAGE], check=True).stdout

    @classmethod
    def tearDownClass(cls):
        cls.env.__exit__(None, None, None)
        cls.bed.stop()

    def test_the_prefix_and_the_exes_are_32_bit(self):
        self.assertFalse(os.path.exists(os.path.join(self.env.prefix, "drive_c", "windows", "syswow64")),
                         "not a 32-bit prefix")
        for name in ("kiv-print-agent.exe", "kiv-escpos.exe"):
            headers = subprocess.run(["i686-w64-mingw32-objdump", "-f", self.env.own_exe(name)],
                                     capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout
            self.assertIn("file format pei-i386", headers, name)

    def test_starts_lists_prints_and_shows_its_tray(self):
        desk = Desk(self.env)
        with self.env.agent() as agent:
            desk.tray_window()
            menu = desk.click_icon()
            self.assertTrue(menu, "the tray's menu did not open")
            printers = curl(agent.url("/printers")).json()
            self.assertTrue(printers["success"], printers)
            self.assertCountEqual(printers["data"], QUEUES)
            rest = resident_kib(agent.proc.pid)
            for i, headers in enumerate(([], ["-H", "x-printer-name: XP-58"])):
                with self.subTest(printer=headers or "default"):
                    answer = curl(agent.url("/print"), "-X", "POST", "--data-binary", "@" + PAGE, *headers).json()
                    self.assertEqual(answer, {"msg": "ok (spooler)", "success": True})
                    queue = self.queues["XP-58" if headers else DEFAULT]
                    self.assertEqual(queue.wait_jobs(1)[0].data, self.expected)
                    queue.clear()
            for _ in range(PRINTS - 2):
                answer = curl(agent.url("/print"), "-X", "POST", "--data-binary", "@" + PAGE,
                              "-H", "x-printer-name: XP-58").json()
                self.assertEqual(answer["success"], True, answer)
            self.queues["XP-58"].wait_jobs(PRINTS - 2)
            after = resident_kib(agent.proc.pid)
            print("\n32-bit agent under wine, resident memory: %d KiB at rest, %d KiB after %d prints"
                  % (rest, after, PRINTS))
            self.assertEqual(tray_failures(agent), [])


if __name__ == "__main__":
    unittest.main()
