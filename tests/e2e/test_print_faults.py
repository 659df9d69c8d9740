"""Printing under faults, on a private cupsd: a spooler that stalls, a queue that rejects
jobs, and repeated requests with one Idempotency-Key (which must print exactly once)."""
import ctypes.util
import http.server
import json
import os
import shutil
import signal
import tempfile
import subprocess
import threading
import time
import unittest

from agent import FIXTURES, Agent, curl, escpos
from cupsbed import CupsBed

TYPICAL = os.path.join(FIXTURES, "typical.html")
OK = b'{"msg":"ok (spooler)","success":true}'


class PrintFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = CupsBed()
        cls.addClassCleanup(cls.bed.stop)
        cls.agent = Agent(env=cls.bed.client_env({}))
        cls.addClassCleanup(cls.agent.stop)

    def post(self, *headers, page=TYPICAL, agent=None):
        args = ["--data-binary", "@" + page]
        for h in headers:
            args += ["-H", h]
        return curl((agent or self.agent).url("/print"), *args)

    def test_spooler_stall_is_not_no_printer(self):
        caps = self.bed.set_queues(["Office"], default="Office")
        os.kill(self.bed._proc.pid, signal.SIGSTOP)
        try:
            threading.Timer(3.0, os.kill, (self.bed._proc.pid, signal.SIGCONT)).start()
            # The job's listing waits as long as a send would: the print goes once cupsd wakes.
            r = self.post()
            self.assertEqual(r.body, OK)
            caps["Office"].wait_jobs(1)
            os.kill(self.bed._proc.pid, signal.SIGSTOP)
            # The printer list keeps its short wait and its empty answer, with the reason logged.
            r = curl(self.agent.url("/printers"))
            self.assertEqual(r.body, b'{"data":[],"success":true}')
            self.agent.wait_log("打印系统未响应: ")
        finally:
            os.kill(self.bed._proc.pid, signal.SIGCONT)

    def test_rejecting_queue_gives_the_spooler_reason(self):
        self.bed.set_queues(["Office"])
        self.bed.client("cupsreject", "Office")
        r = self.post("x-printer-name: Office")
        text = r.json()["error"]
        self.assertTrue(text.startswith("无法连接打印机 [Office]，请检查打印机是否已开启 ("), text)
        self.assertIn("not accepting jobs", text)

    def test_idempotency_key(self):
        caps = self.bed.set_queues(["Office"], default="Office")
        with self.subTest("repeat"):
            first = self.post("Idempotency-Key: k-repeat")
            again = self.post("Idempotency-Key: k-repeat")
            self.assertEqual((first.body, first.header("idempotent-replayed")), (OK, None))
            self.assertEqual((again.status, again.body, again.header("idempotent-replayed")), (200, OK, "true"))
            caps["Office"].wait_jobs(1)
            self.bed.wait_idle()
            self.assertEqual(len(caps["Office"].jobs()), 1)
        with self.subTest("conflict"):
            other = os.path.join(FIXTURES, "typical.html")
            r = self.post("Idempotency-Key: k-repeat", "x-copies: 2", page=other)
            self.assertEqual(r.status, 422)
            self.assertEqual(r.json()["success"], False)
        with self.subTest("16 at once print once"):
            caps["Office"].clear()
            answers = []
            threads = [threading.Thread(target=lambda: answers.append(self.post('Idempotency-Key: "k-16"')))
                       for _ in range(16)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual({a.body for a in answers}, {OK})
            self.assertEqual(sorted(a.header("idempotent-replayed") or "" for a in answers).count("true"), 15)
            self.bed.wait_idle()
            time.sleep(0.5)
            self.assertEqual(len(caps["Office"].jobs()), 1)

    def test_idempotency_key_survives_a_restart(self):
        caps = self.bed.set_queues(["Office"], default="Office")
        with Agent(env=self.bed.client_env({})) as agent:
            self.assertEqual(self.post("Idempotency-Key: k-restart", agent=agent).body, OK)
            caps["Office"].wait_jobs(1)
            agent.proc.kill()
            agent.proc.wait()
            agent.start()
            r = self.post("Idempotency-Key: k-restart", agent=agent)
            self.assertEqual((r.body, r.header("idempotent-replayed")), (OK, "true"))
            self.bed.wait_idle()
            self.assertEqual(len(caps["Office"].jobs()), 1)
            # A broken file is ignored with a WARN.
            agent.proc.kill()
            agent.proc.wait()
            with open(os.path.join(agent.home, ".config", "KivPrintAgent", "idempotency-keys.jsonl"), "w") as f:
                f.write("{not json\n")
            agent.start()
            agent.wait_log("幂等记录第 1 行无法读取, 已跳过: ")
            self.assertEqual(self.post("Idempotency-Key: k-restart", agent=agent).header("idempotent-replayed"),
                             None)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class LogRecords(unittest.TestCase):
    """A record for every fallback that used to be silent, one case each."""

    def test_silent_fallbacks_leave_a_record(self):
        bed = CupsBed()
        self.addCleanup(bed.stop)
        bed.set_queues(["Office"], default="Office")
        agent = Agent(env=bed.client_env({}))
        self.addCleanup(agent.stop)
        tmp = tempfile.mkdtemp(prefix="kiv-records-")
        self.addCleanup(shutil.rmtree, tmp, True)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
        self.addCleanup(server.server_close)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        missing = "http://127.0.0.1:%d/no-such-logo.png" % server.server_port
        long_path = "/nowhere/" + "长" * 120 + ".png"

        def page_with_logo(src):
            path = os.path.join(tmp, "page-%d.html" % len(os.listdir(tmp)))
            with open(path, "w", encoding="utf-8") as f:
                f.write('<div class="rp-logo"><img src="%s"></div><p>x</p>' % src)
            return ["--data-binary", "@" + path]

        cases = [
            # (what, curl arguments, level, target, the whole record or its opening)
            ("a logo that is not there", page_with_logo(missing), "WARN", "escpos",
             "Logo 无法加载: %s: " % missing),
            ("a file URL", page_with_logo("file:///etc/logo.png"), "WARN", "escpos",
             "Logo 无法加载: file:///etc/logo.png: "),
            ("a broken data URL, shown short", page_with_logo("data:image/png;base64,@@@"), "WARN", "escpos",
             "Logo 无法加载: data:…: "),
            ("a long path, cut to 100 characters", page_with_logo(long_path), "WARN", "escpos",
             "Logo 无法加载: " + long_path[:100] + "…: "),
            ("a non-ASCII x-printer-name", ["--data-binary", "@" + TYPICAL, "-H", "x-printer-name: 小票机"],
             "WARN", "server", "x-printer-name 含非 ASCII 字符，已忽略 (中文名请用 x-printer-name-utf8): 小票机"),
        ]
        for what, args, level, target, opening in cases:
            with self.subTest(what):
                curl(agent.url("/print"), *args)
                records = [r for r in agent.log_records() if r[1].strip() == level
                           and r[2] == "kiv_print_agent::" + target and r[3].startswith(opening)]
                self.assertEqual(len(records), 1, (opening, agent.messages()))

    def test_missing_libcups_is_said_once_at_start(self):
        library = ctypes.util.find_library("cups")
        self.assertIsNotNone(library, "libcups2 is installed for the agent")
        path = os.path.realpath(os.path.join("/usr/lib/x86_64-linux-gnu", library))
        # An empty file over the library, seen by the agent alone (a mount namespace of its own).
        launcher = ("unshare", "-m", "sh", "-c", 'mount --bind /dev/null "%s" && exec "$0"' % path)
        with Agent(launcher=launcher) as agent:
            self.assertEqual(curl(agent.url("/printers")).json(), {"data": [], "success": True})
            errors = [r[3] for r in agent.log_records() if r[1].strip() == "ERROR"
                      and r[3].startswith("无法加载 libcups，打印系统不可用: ")]
            self.assertEqual(len(errors), 1, agent.messages())


class WaitBehindAStalledJob(unittest.TestCase):
    def test_a_print_that_waits_is_answered_by_its_limit_even_without_a_slot(self):
        bed = CupsBed()
        self.addCleanup(bed.stop)
        bed.set_queues(["Office"], default="Office")
        agent = Agent(env=bed.client_env({"KIV_MAX_PRINT_JOBS": "1"}))
        self.addCleanup(agent.stop)
        os.kill(bed._proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, bed._proc.pid, signal.SIGCONT)
        # A print without a wait holds the only slot while the scheduler does not answer.
        holder = threading.Thread(target=lambda: curl(agent.url("/print"), "--data-binary", "@" + TYPICAL))
        holder.start()
        agent.wait_log("收到打印请求")
        started = time.monotonic()
        r = curl(agent.url("/print"), "--data-binary", "@" + TYPICAL, "-H", "x-wait: completed",
                 "-H", "x-wait-ms: 2000")
        took = time.monotonic() - started
        self.assertLess(took, 3.0)
        self.assertEqual((r.status, r.json()), (503, {"error": "打印任务过多，请稍后重试", "success": False}))
        os.kill(bed._proc.pid, signal.SIGCONT)
        holder.join(60)


def key_file(agent):
    return os.path.join(agent.home, ".config", "KivPrintAgent", "idempotency-keys.jsonl")


def wait_key_line(agent, needle, timeout=15.0):
    """The key file's lines once one holds NEEDLE."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(key_file(agent)) as f:
                lines = [json.loads(l) for l in f if needle in l]
            if lines:
                return lines
        except FileNotFoundError:
            pass
        time.sleep(0.02)
    raise AssertionError("the key file never held %r" % needle)


class CrashMidPrint(unittest.TestCase):
    """The agent killed while a keyed print is under way: the retry after the restart never
    prints a second receipt."""

    def setUp(self):
        self.bed = CupsBed()
        self.addCleanup(self.bed.stop)

    def keyed(self, agent, key, *headers):
        return subprocess.Popen(["curl", "-sS", "--noproxy", "*", "--data-binary", "@" + TYPICAL,
                                 "-H", "Idempotency-Key: " + key, *sum((["-H", h] for h in headers), []),
                                 agent.url("/print")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def retry(self, agent, key):
        return curl(agent.url("/print"), "--data-binary", "@" + TYPICAL, "-H", "Idempotency-Key: " + key,
                    "-H", "x-printer-name: Office")

    def test_killed_while_waiting_for_the_paper(self):
        self.bed.set_queues(["Office"], default="Office")
        # The printer is down: nothing listens at its address, and CUPS keeps trying the job.
        self.bed.queues["Office"].shutdown()
        self.bed.queues["Office"].server_close()
        with Agent(env=self.bed.client_env({})) as agent:
            first = self.keyed(agent, "K3", "x-printer-name: Office", "x-wait: completed", "x-wait-ms: 10000")
            sent = wait_key_line(agent, '"r":true')[-1]["d"]
            time.sleep(1)
            agent.proc.kill()
            agent.proc.wait()
            first.wait()
            agent.start()
            r = self.retry(agent, "K3")
            self.assertEqual((r.header("idempotent-replayed"), r.header("x-job-id")), ("true", sent["i"]))
            body = r.json()
            self.assertEqual(body["success"], False)
            self.assertIn("请勿重复打印", body["error"])
            self.assertEqual(body["job"]["spooler_job"], sent["sj"])
            self.assertEqual(len(self.bed.pending_jobs()), 1)
            # The spooler's later word is what the next retry tells: here the job was cancelled.
            self.bed.client("cancel", "-a", "Office")
            self.bed.wait_idle()
            r = self.retry(agent, "K3")
            self.assertEqual((r.json()["job"]["state"], r.header("x-job-id")), ("canceled", sent["i"]), r.body.decode())
            self.assertEqual(r.json()["error"], "打印任务已被取消", r.body.decode())
            self.assertEqual([j[1] for j in self.bed.finished_jobs()], [sent["sj"]])  # the one job ever made

    def test_killed_before_the_spooler_took_the_job(self):
        caps = self.bed.set_queues(["Office"], default="Office")
        with Agent(env=self.bed.client_env({})) as agent:
            os.kill(self.bed._proc.pid, signal.SIGSTOP)
            try:
                first = self.keyed(agent, "K4", "x-printer-name: Office")
                claimed = wait_key_line(agent, '"d":')[-1]["d"]
                self.assertNotIn("r", claimed)
                agent.proc.kill()
                agent.proc.wait()
                first.wait()
            finally:
                os.kill(self.bed._proc.pid, signal.SIGCONT)
            agent.start()
            r = self.retry(agent, "K4")
            self.assertEqual(r.json(), {"error": "重启前这张小票可能已送出，请先查看打印机；需要重打时请换一个 Idempotency-Key",
                                        "success": False})
            self.assertEqual((r.header("idempotent-replayed"), r.header("x-job-id")), ("true", claimed["i"]))
            self.bed.wait_idle()
            time.sleep(0.3)
            self.assertLessEqual(len(caps["Office"].jobs()), 1)


class CleanEnd(unittest.TestCase):
    """SIGTERM and its kin end the agent as the exit item does: the job being sent finishes."""

    def test_sigterm_during_a_print_to_a_slow_spooler(self):
        bed = CupsBed()
        self.addCleanup(bed.stop)
        caps = bed.set_queues(["Office"], default="Office")
        for name, signum in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP)):
            with self.subTest(name), Agent(env=bed.client_env({})) as agent:
                caps["Office"].clear()
                os.kill(bed._proc.pid, signal.SIGSTOP)  # the spooler takes 2 s for this job
                try:
                    printing = subprocess.Popen(["curl", "-sS", "--noproxy", "*", "--data-binary", "@" + TYPICAL,
                                                 "-H", "x-printer-name: Office", agent.url("/print")],
                                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    agent.wait_log("ESC/POS 编码完成")
                    time.sleep(0.3)
                    agent.proc.send_signal(signum)
                    time.sleep(1.7)
                finally:
                    os.kill(bed._proc.pid, signal.SIGCONT)
                self.assertEqual(agent.proc.wait(10), 0)
                self.assertEqual(printing.communicate(timeout=10)[0], OK)
                self.assertEqual(agent.messages("kiv_print_agent").count("收到 %s，正在退出" % name), 1)
                self.assertEqual(agent.log_records()[-1][1:], (" INFO", "kiv_print_agent::server", "→ 打印成功: ok (spooler)"))
                job = caps["Office"].wait_jobs(1)[0]
                self.assertEqual(job.data, escpos(TYPICAL))


class ListingBesideStalledJobs(unittest.TestCase):
    """The status and the printer list never wait behind print jobs, even when every job slot
    and the queue behind them hang on a spooler that does not answer."""

    def test_status_and_printers_answer_while_jobs_hang(self):
        bed = CupsBed()
        self.addCleanup(bed.stop)
        bed.set_queues(["Office"], default="Office")
        agent = Agent(env=bed.client_env({"KIV_MAX_PRINT_JOBS": "2"}))
        self.addCleanup(agent.stop)
        os.kill(bed._proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, bed._proc.pid, signal.SIGCONT)
        results = []
        jobs = [threading.Thread(target=lambda: results.append(curl(agent.url("/print"), "--data-binary",
                                                                   "@" + TYPICAL)))
                for _ in range(6)]
        for job in jobs:
            job.start()
        # Two jobs run (and hang on the frozen spooler); four wait for a slot.
        deadline = time.monotonic() + 10
        while agent.log().count("收到打印请求") < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(agent.log().count("收到打印请求"), 2)
        status = curl(agent.url("/"))
        listing = curl(agent.url("/printers"))
        self.assertEqual(status.status, 200)
        self.assertEqual(listing.body, b'{"data":[],"success":true}')  # the spooler is silent
        self.assertEqual(results, [], "a print finished before the listing was answered")
        os.kill(bed._proc.pid, signal.SIGCONT)
        for job in jobs:
            job.join(60)
        self.assertEqual([r.body for r in results], [OK] * 6)


if __name__ == "__main__":
    unittest.main()
