"""The question at the till under wine: a web site in neither list of sites.toml asks for a
print while only listed sites may print; the agent's top-most Yes/No box is read through the
API (wine draws Chinese as boxes) and answered with keys: 是, then 否 (the default button),
then left alone until it closes itself."""
import os
import threading
import unittest

from winenv import WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl
from test_tray import Desk, MESSAGE_TITLE

PATIENCE_MS = 4000
QUESTION = "网站 %s 请求打印小票。允许这个网站吗？\n\n是 = 允许，否 = 拒绝"


class SiteQuestionBox(unittest.TestCase):
    def setUp(self):
        self.env = WineEnv(display=True).__enter__()
        self.addCleanup(self.env.__exit__, None, None, None)
        self.desk = Desk(self.env)
        self.agent = self.env.agent(start=False, env={"KIV_SITE_QUESTION_MS": str(PATIENCE_MS)})
        self.addCleanup(self.agent.__exit__, None, None, None)
        self.sites = os.path.join(self.env.appdata, "KivPrintAgent", "sites.toml")
        with open(self.sites, "w", encoding="utf-8") as f:
            f.write('print = "allowed"\n')
        self.agent.start()
        self.desk.tray_window()
        # The icon is in wine's tray once the agent says nothing went wrong building it.
        self.env.wait_until(lambda: "系统托盘启动失败" not in self.agent.log() and self.agent.log(), 10, "the log")

    def sites_text(self):
        with open(self.sites, encoding="utf-8") as f:
            return f.read()

    def ask(self, origin, keys):
        """Posts a print from ORIGIN, answers the box with KEYS (none: leaves it), gives the answer."""
        answer = []
        sender = threading.Thread(target=lambda: answer.append(curl(
            self.agent.url("/print"), "-X", "POST", "-H", "Origin: " + origin, "--data-binary", "<p>x</p>")))
        sender.start()
        box = self.desk.wait_box(MESSAGE_TITLE, timeout=30)
        self.assertEqual(self.desk.box_text(MESSAGE_TITLE), QUESTION % origin)
        if keys:
            self.desk._run("xdotool", "windowfocus", box, "key", *keys)
        sender.join(60)
        self.env.wait_until(lambda: box not in self.desk.visible("--name", "."), 10, "the box closing")
        return answer[0]

    def test_yes_allows_no_blocks_and_no_answer_remembers_nothing(self):
        allowed = self.ask("https://pos.example.com", ["y"])
        self.assertEqual(allowed.status, 200, allowed.body)
        self.assertIn('allow = ["https://pos.example.com"]', self.sites_text())

        refused = self.ask("https://other.example", ["Return"])  # 否 is the default button
        self.assertEqual(refused.status, 403)
        self.assertEqual(refused.json()["error"], "网站 https://other.example 未获准打印小票，可在 sites.toml 中允许")
        self.assertIn('block = ["https://other.example"]', self.sites_text())

        before = self.sites_text()
        silent = self.ask("https://third.example", [])
        self.assertEqual(silent.status, 403)
        self.assertEqual(self.sites_text(), before)
        self.assertIn("已允许网站: https://pos.example.com", self.agent.messages())


if __name__ == "__main__":
    unittest.main()
