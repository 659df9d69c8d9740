"""Without a session bus the Linux agent has no notification area: the tray gives up once, in
the log, and the agent serves on."""
import os
import tempfile
import unittest

from agent import Agent, curl

TRAY_FAILED = "系统托盘启动失败: Error connecting to the session bus: "


class NoNotificationArea(unittest.TestCase):
    def test_one_error_record_and_http_still_served(self):
        nowhere = os.path.join(tempfile.gettempdir(), "kiv-no-bus-%d" % os.getpid())
        cases = (
            ("no bus named", {}, "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"),
            ("a bus that is not there", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + nowhere}, "(os error"),
        )
        for label, env, detail in cases:
            with self.subTest(label), Agent(env=env) as agent:
                agent.wait_log(TRAY_FAILED)
                agent.wait_log("HTTP 服务启动")
                self.assertEqual(curl(agent.url("/")).status, 200)
                failures = [r[1:] for r in agent.log_records() if r[3].startswith("系统托盘启动失败")]
                self.assertEqual(len(failures), 1, failures)
                self.assertEqual(failures[0][:2], ("ERROR", "kiv_print_agent"))
                self.assertIn(detail, failures[0][2])


if __name__ == "__main__":
    unittest.main()
