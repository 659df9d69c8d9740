"""The Linux agent has no notification area: the tray gives up once, in the log, and the
agent serves on."""
import unittest

from agent import Agent, curl

TRAY_FAILED = "系统托盘启动失败: no notification area on this system"


class NoNotificationArea(unittest.TestCase):
    def test_one_error_record_and_http_still_served(self):
        with Agent() as agent:
            agent.wait_log(TRAY_FAILED)
            agent.wait_log("HTTP 服务启动")
            r = curl(agent.url("/"))
            self.assertEqual(r.status, 200)
            records = agent.log_records()
        failures = [r[1:] for r in records if r[3].startswith("系统托盘启动失败")]
        self.assertEqual(failures, [("ERROR", "kiv_print_agent", TRAY_FAILED)])


if __name__ == "__main__":
    unittest.main()
