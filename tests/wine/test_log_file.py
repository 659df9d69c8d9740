"""The agent's shared append under wine on a full disk, played by a file-size limit on the
writing process: a record that does not fit whole is taken out of the file again."""
import os
import resource
import signal
import subprocess
import unittest

from winenv import WineEnv

RECORD = 4 + 60 + 1  # "A 0 ", sixty x, LF: each record of kiv-test-append-log


class AppendOnAFullDisk(unittest.TestCase):
    def test_the_torn_record_is_taken_out(self):
        with WineEnv() as env:
            # A wineserver already running, so that the limit binds only the writer; no process
            # here has pipes to capture, since wine's own background processes would hold them.
            env.run(["wineserver", "-p"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            path = os.path.join(env.dir, "agent.log")
            with open(path, "wb") as f:
                f.write(b"earlier\n")
            room = len(b"earlier\n") + RECORD + 30  # one record, then thirty bytes

            def full_disk():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (room, resource.RLIM_INFINITY))

            windows_path = "Z:" + path.replace("/", "\\")
            done = env.run([env.exe("kiv-test-append-log.exe"), windows_path, "3", "A"], preexec=full_disk,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 4)  # the second write failed
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"earlier\nA 0 " + b"x" * 60 + b"\n")


class LogPlaces(unittest.TestCase):
    def test_a_folder_without_room_for_the_log_sends_it_to_local_appdata(self):
        with WineEnv() as env:
            agent = env.agent(start=False)
            os.makedirs(agent.log_path)  # beside the exe no file can be made
            agent.log_path = os.path.join(env.localappdata, "KivPrintAgent", "kiv-print-agent.log")
            with agent:
                agent.start()
                env.wait_until(lambda: "HTTP 服务启动" in agent.log(), 30, "the log in %LOCALAPPDATA%")
            self.assertIn("=== Kiv 小票打印代理 v0.1.0", agent.log())
            with open(os.path.join(agent.dir, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                self.assertRegex(f.read(), r"kiv-print-agent: the log is at C:\\.*\\KivPrintAgent\\kiv-print-agent\.log, since ")


if __name__ == "__main__":
    unittest.main()
