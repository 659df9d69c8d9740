"""The Windows agent end to end under wine, with no display: the status route over HTTP/1.1 and
h2c, the Host check, the log beside the exe, the tray's failure as the only ERROR, and a second
copy on a taken port."""
import os
import unittest

from winenv import WineEnv  # first: it makes the Linux tests' helpers importable
from agent import BANNER, STATUS_MSG, VERSION, curl, protocols

STATUS = {"msg": STATUS_MSG, "printer": "(默认)", "success": True, "version": VERSION}


class AgentUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = WineEnv().__enter__()
        cls.agent = cls.env.agent().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.agent.__exit__(None, None, None)
        cls.env.__exit__(None, None, None)

    def test_status_over_both_protocols(self):
        for label, kw in protocols():
            with self.subTest(label):
                r = curl(self.agent.url("/"), **kw)
                self.assertEqual(r.status, 200, r)
                self.assertEqual(r.version, "2" if kw else "1.1")
                self.assertEqual(r.json(), STATUS)

    def test_host_check(self):
        to_agent = ["--connect-to", "::127.0.0.1:%d" % self.agent.port]
        for label, kw in protocols():
            for host, status in (("localhost", 200), ("127.0.0.1:%d" % self.agent.port, 200),
                                 ("evil.example", 403), ("127.0.0.2", 403)):
                with self.subTest(label, host=host):
                    self.assertEqual(curl("http://%s/" % host, *to_agent, **kw).status, status)

    def test_log_beside_the_exe_starts_with_the_banner(self):
        self.assertTrue(os.path.exists(os.path.join(self.agent.dir, "kiv-print-agent.log")))
        self.assertEqual(self.agent.messages("kiv_print_agent")[:2],
                         [BANNER, "监听端口: localhost:%d" % self.agent.port])
        self.env.wait_until(lambda: "HTTP 服务启动: http://127.0.0.1:%d" % self.agent.port
                            in self.agent.messages(), 10, "the server's start record")
        # Records end with LF alone, as on Linux.
        self.assertNotIn("\r", self.agent.log())

    def test_without_a_display_only_the_tray_fails(self):
        # The control window is message-only and needs no desktop; the tray's icon does.
        self.env.wait_until(lambda: any(r[1] == "ERROR" for r in self.agent.log_records()), 10,
                            "the tray's ERROR record")
        # The second copy's start (another test) writes to the same log: only the first run counts.
        records = self.agent.log_records()
        banners = [i for i, r in enumerate(records) if r[3] == BANNER]
        first_run = records[:banners[1]] if len(banners) > 1 else records
        errors = [r[3] for r in first_run if r[1] == "ERROR"]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("系统托盘启动失败: "), errors)

    def test_second_copy_exits_101_and_the_first_serves_on(self):
        status, err = self.agent.run_second_copy(timeout=60)
        self.assertEqual(status, 101)
        in_use = "端口 %d 已被占用（另一个打印代理正在运行？）" % self.agent.port
        self.assertIn(in_use + ": ", err)
        self.assertEqual(curl(self.agent.url("/")).json(), STATUS)
        # The second copy appends its start-up records to the same file before it fails.
        self.env.wait_until(lambda: self.agent.messages().count(BANNER) == 2, 10, "two banners")
        self.assertTrue(any(m.startswith(in_use) for m in self.agent.messages()))


if __name__ == "__main__":
    unittest.main()
