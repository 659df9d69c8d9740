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


if __name__ == "__main__":
    unittest.main()
