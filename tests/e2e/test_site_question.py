"""The question at the till on Linux: a web site in neither list of sites.toml asks for a print
while only listed sites may print; the agent's tray is up on a private session bus whose
stand-in notification daemon offers actions and answers 允许, then 拒绝, then nothing."""
import os
import shutil
import threading
import time
import unittest

from agent import Agent, REPO, curl
from desktop import SessionBus, eventually

PATIENCE_MS = 1500
SITES = '# 收银台的网站\nprint = "allowed"\n'


def post_print(agent, origin):
    return curl(agent.url("/print"), "-X", "POST", "-H", "Origin: " + origin, "--data-binary", "<p>x</p>")


class SiteQuestion(unittest.TestCase):
    def setUp(self):
        self.bus = SessionBus()
        self.addCleanup(self.bus.stop)
        self.desk = self.bus.services(watcher=True, notifications=True, answers=["allow", "refuse", "none"])
        self.addCleanup(self.desk.stop)
        self.agent = Agent(env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address,
                                "KIV_SITE_QUESTION_MS": str(PATIENCE_MS)}, start=False)
        self.sites = os.path.join(self.agent.home, ".config", "KivPrintAgent", "sites.toml")
        with open(self.sites, "w", encoding="utf-8") as f:
            f.write(SITES)
        shutil.copy(os.path.join(REPO, "resources", "app-icon.ico"), self.agent.dir)
        self.agent.start()
        self.addCleanup(self.agent.stop)
        self.desk.wait_record("RegisterStatusNotifierItem")

    def sites_text(self):
        with open(self.sites, encoding="utf-8") as f:
            return f.read()

    def questions(self):
        return [r for r in self.desk.records("Notify") if r["actions"]]

    def test_allow_then_refuse_then_no_answer(self):
        # Three requests of one site while the question is open: one question answers them all.
        answers = [None] * 3

        def send(i):
            answers[i] = post_print(self.agent, "https://pos.example.com")

        threads = [threading.Thread(target=send, args=(i,)) for i in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in answers:
            self.assertEqual(r.status, 200, r.body)
        asked = self.questions()
        self.assertEqual(len(asked), 1)
        self.assertEqual(asked[0]["body"], "网站 https://pos.example.com 请求打印小票。允许这个网站吗？")
        self.assertEqual(asked[0]["actions"], ["allow", "允许", "refuse", "拒绝"])
        self.assertEqual(asked[0]["timeout"], PATIENCE_MS)
        self.assertEqual(self.sites_text(),
                         '# 收银台的网站\nallow = ["https://pos.example.com"]\nblock = []\nprint = "allowed"\n')
        self.assertIn("已允许网站: https://pos.example.com", self.agent.messages())
        # Remembered: the next print is not asked about.
        self.assertEqual(post_print(self.agent, "https://POS.example.com:443").status, 200)
        self.assertEqual(len(self.questions()), 1)

        refused = post_print(self.agent, "https://other.example")
        self.assertEqual(refused.status, 403)
        self.assertEqual(refused.json(), {"success": False,
                                          "error": "网站 https://other.example 未获准打印小票，可在 sites.toml 中允许"})
        self.assertEqual(refused.header("access-control-allow-origin"), "*")
        self.assertIn('block = ["https://other.example"]', self.sites_text())
        self.assertIn("已阻止网站: https://other.example", self.agent.messages())

        before = self.sites_text()
        started = time.monotonic()
        silent = post_print(self.agent, "https://third.example")
        waited = time.monotonic() - started
        self.assertEqual(silent.status, 403)
        self.assertGreaterEqual(waited, PATIENCE_MS / 1000 - 0.1)
        self.assertEqual(self.sites_text(), before)
        # The unanswered notification is withdrawn.
        third = self.questions()[-1]["id"]
        eventually(lambda: [r for r in self.desk.records("CloseNotification") if r["id"] == third],
                   what="the unanswered question withdrawn")


if __name__ == "__main__":
    unittest.main()
