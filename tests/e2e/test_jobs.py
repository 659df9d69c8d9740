"""Job records end to end: the real agent and a private cupsd whose raw queues end in
capture printers, plus one queue whose device always fails. What the agent says of a job
is checked against what CUPS itself says and what the capture printer got."""
import concurrent.futures
import http.client
import json
import os
import re
import signal
import tempfile
import threading
import time
import unittest

from agent import Agent, escpos
from cupsbed import CupsBed

DEVICE_ERROR = "paper path broke"
QUEUED = "，任务仍在队列中，恢复后会自动打印，请勿重复打印"
PAGE = "<h1>鲜果时光</h1><p>草莓 500g ￥25.00</p>"


def request(agent, method, path, body=b"", headers=None, timeout=60):
    """(status, {lower-case header: value}, JSON body) over a connection of its own."""
    conn = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        data = r.read()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, json.loads(data) if data else None
    finally:
        conn.close()


def cups_job_ids(bed, queue, which="all"):
    """The job ids CUPS lists for QUEUE (lpstat prints QUEUE-ID first on each line)."""
    out = bed.client("lpstat", "-W", which, "-o", queue, check=False).stdout
    return [int(m.group(1)) for m in re.finditer(r"^%s-(\d+)\s" % re.escape(queue), out, re.M)]


class JobCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kiv-jobs-")
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.bed = CupsBed(failing_device=DEVICE_ERROR)
        cls.addClassCleanup(cls.bed.stop)
        cls.office = cls.bed.add_queue("Office", default=True)
        cls.bed.add_failing_queue("Broken")
        cls.agent = Agent(env=cls.bed.client_env({}))
        cls.addClassCleanup(cls.agent.stop)
        path = os.path.join(cls.tmp.name, "page.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(PAGE)
        cls.stream = escpos(path)

    def setUp(self):
        self.bed.wait_idle()
        self.office.clear()

    def print(self, queue="Office", wait=True, agent=None, **headers):
        h = {"x-printer-name": queue}
        if wait:
            h["x-wait"] = "completed"
        h.update({k.replace("_", "-"): v for k, v in headers.items()})
        status, head, body = request(agent or self.agent, "POST", "/print", PAGE.encode("utf-8"), h)
        self.assertEqual(status, 200, body)
        return head, body

    def job(self, job_id, agent=None):
        status, _, body = request(agent or self.agent, "GET", "/jobs/" + job_id)
        self.assertEqual(status, 200, body)
        return body["data"]

    def eventually_state(self, job_id, state, timeout=15.0):
        """The job once GET /jobs/{id} says STATE (the agent asks CUPS at most once a second)."""
        deadline = time.monotonic() + timeout
        while True:
            job = self.job(job_id)
            if job["state"] == state or time.monotonic() > deadline:
                self.assertEqual(job["state"], state, job)
                return job
            time.sleep(0.2)


class Jobs(JobCase):
    def test_wait_ends_completed_with_the_cups_job_id(self):
        head, body = self.print()
        self.assertTrue(body["success"], body)
        self.assertEqual(body["msg"], "ok (spooler)")
        job = body["job"]
        self.assertEqual(head["x-job-id"], job["id"])
        self.assertIn("x-job-id", head["access-control-expose-headers"])
        self.assertIn("idempotent-replayed", head["access-control-expose-headers"])
        self.assertEqual(job["state"], "completed")
        self.assertEqual((job["printer"], job["copies"], job["bytes"]), ("Office", 1, len(self.stream)))
        self.assertEqual(self.office.wait_jobs(1)[0].data, self.stream)
        self.assertIn(job["spooler_job"], cups_job_ids(self.bed, "Office", "completed"))
        self.assertEqual(self.job(job["id"]), job)
        self.assertRegex(job["submitted"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

    def test_disabled_queue_stops_the_wait_and_prints_once_enabled(self):
        self.bed.client("cupsdisable", "-r", "cover check", "Office")
        try:
            _, body = self.print(x_wait_ms="10000")
        finally:
            self.bed.client("cupsenable", "Office")
        self.assertFalse(body["success"])
        self.assertEqual(body["error"], "打印机已暂停" + QUEUED)
        job = body["job"]
        self.assertEqual(job["state"], "stopped")
        self.assertIn("paused", job["reasons"])
        self.assertEqual(job["message"], "cover check")
        self.assertEqual(self.office.wait_jobs(1)[0].data, self.stream)
        self.eventually_state(job["id"], "completed")

    def test_failing_device_fails_with_the_spoolers_message(self):
        _, body = self.print("Broken", x_wait_ms="20000")
        self.assertFalse(body["success"], body)
        self.assertEqual(body["job"]["state"], "failed")
        self.assertEqual(body["job"]["message"], DEVICE_ERROR)
        self.assertEqual(body["error"], "打印失败：" + DEVICE_ERROR)
        self.assertIn("id=%s, printer=Broken, state=failed" % body["job"]["id"],
                      "\n".join(self.agent.messages()))

    def test_job_canceled_at_the_spooler(self):
        self.bed.client("cupsdisable", "Office")
        try:
            head, body = self.print(wait=False)
            self.assertEqual(body, {"msg": "ok (spooler)", "success": True})
            job_id = head["x-job-id"]
            cups_id = self.job(job_id)["spooler_job"]
            self.assertIn(cups_id, cups_job_ids(self.bed, "Office", "not-completed"))
            self.bed.client("cancel", "Office-%d" % cups_id)
            job = self.eventually_state(job_id, "canceled")
            self.assertEqual(job["spooler_job"], cups_id)
        finally:
            self.bed.client("cupsenable", "Office")
        time.sleep(0.5)
        self.assertEqual(self.office.jobs(), [])

    def test_rejecting_queue_fails_and_shows_in_printer_status(self):
        self.bed.client("cupsreject", "-r", "closed for stock-taking", "Office")
        try:
            _, body = self.print()
            _, _, status = request(self.agent, "GET", "/printers/status")
        finally:
            self.bed.client("cupsaccept", "Office")
        self.assertFalse(body["success"])
        self.assertEqual(body["job"]["state"], "failed")
        self.assertTrue(body["error"].startswith("打印失败：无法连接打印机 [Office]"), body)
        self.assertIsNone(body["job"]["spooler_job"])
        printers = {p["name"]: p for p in status["data"]}
        self.assertEqual([p["name"] for p in status["data"]], ["Broken", "Office"])
        self.assertFalse(printers["Office"]["accepting"])
        self.assertEqual(printers["Office"]["message"], "closed for stock-taking")
        self.assertEqual(request(self.agent, "GET", "/printers/status")[2]["data"][1]["accepting"], True)

    def test_printer_status_of_a_paused_queue(self):
        self.bed.client("cupsdisable", "-r", "cover check", "Office")
        try:
            _, _, status = request(self.agent, "GET", "/printers/status")
        finally:
            self.bed.client("cupsenable", "Office")
        office = [p for p in status["data"] if p["name"] == "Office"][0]
        self.assertEqual(office, {"accepting": True, "message": "cover check", "name": "Office",
                                  "reasons": ["paused"], "state": "stopped"})


class Ends(JobCase):
    """Every end of a job reads true and in Chinese: canceled, a deleted queue, a scheduler
    that stopped answering, and a repeat answered from the key store after its job ended."""

    def dead_queue(self, name):
        # A printer that never answers: CUPS keeps the job processing and retries.
        self.bed.client("lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:9")
        self.addCleanup(self.bed.client, "lpadmin", "-x", name, check=False)

    def cups_job_of(self, queue, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not cups_job_ids(self.bed, queue, "not-completed"):
            self.assertLess(time.monotonic(), deadline, "no job of %s at CUPS" % queue)
            time.sleep(0.05)
        return cups_job_ids(self.bed, queue, "not-completed")[0]

    def waited_print_while(self, queue, act):
        """The answer of a print to QUEUE that waits, while ACT(cups job id) runs beside it."""
        answer = []
        t = threading.Thread(target=lambda: answer.append(self.print(queue, x_wait_ms="20000")))
        t.start()
        act(self.cups_job_of(queue))
        t.join(30)
        return answer[0][1]

    def test_cancel_and_a_deleted_queue_give_their_chinese_texts(self):
        self.dead_queue("Dead")
        body = self.waited_print_while("Dead", lambda n: self.bed.client("cancel", "Dead-%d" % n))
        self.assertEqual((body["success"], body["error"], body["job"]["state"]), (False, "打印任务已被取消", "canceled"))
        self.dead_queue("Doomed")
        body = self.waited_print_while("Doomed", lambda n: self.bed.client("lpadmin", "-x", "Doomed"))
        self.assertEqual((body["error"], body["job"]["state"]), ("打印机已被删除，任务未打印", "canceled"), body)
        self.assertIn("queue-deleted", body["job"]["reasons"])

    def test_a_deleted_queues_job_settles_and_later_jobs_still_settle_completed(self):
        # A job that never started is purged with its queue; the jobs after it are asked all
        # the same, newest first.
        self.bed.client("lpadmin", "-p", "Paused", "-v", "socket://127.0.0.1:9")
        self.bed.client("cupsaccept", "Paused")
        head, _ = self.print("Paused", wait=False)
        doomed = head["x-job-id"]
        later = [self.print(wait=False)[0]["x-job-id"] for _ in range(2)]
        self.office.wait_jobs(2)
        self.bed.client("lpadmin", "-x", "Paused")
        job = self.eventually_state(doomed, "canceled")
        self.assertIn("queue-deleted", job["reasons"])
        for job_id in later:
            self.eventually_state(job_id, "completed")

    def test_a_replay_after_a_cancel_carries_the_jobs_state(self):
        self.dead_queue("Dead")
        head, body = self.print("Dead", wait=False, idempotency_key="till-cancel")
        self.assertEqual(body, {"msg": "ok (spooler)", "success": True})
        self.assertNotIn("x-job-state", head)
        self.bed.client("cancel", "Dead-%d" % self.cups_job_of("Dead"))
        time.sleep(1.1)  # the agent asks CUPS about a job at most once a second
        again, body = self.print("Dead", wait=False, idempotency_key="till-cancel")
        self.assertEqual((again["idempotent-replayed"], again["x-job-id"]), ("true", head["x-job-id"]))
        self.assertEqual(again["x-job-state"], "canceled")
        self.assertIn("x-job-state", again["access-control-expose-headers"])

    def test_a_stopped_scheduler_answers_within_the_waits_limit(self):
        limit_ms = 3000
        os.kill(self.bed._proc.pid, signal.SIGSTOP)
        try:
            for printer in ("Office", ""):
                started = time.monotonic()
                _, body = self.print(printer, x_wait_ms=str(limit_ms))
                took = time.monotonic() - started
                print("\nstopped scheduler, x-wait-ms %d, printer %r: answered after %.2f s"
                      % (limit_ms, printer, took))
                self.assertLess(took, limit_ms / 1000 + 1.0, (body, self.agent.log()[-1500:]))
                self.assertFalse(body["success"], body)
                self.assertIn("打印系统未响应，请稍后重试", body["error"])
        finally:
            os.kill(self.bed._proc.pid, signal.SIGCONT)
        self.bed.wait_idle()


class PaperOut(unittest.TestCase):
    def test_a_job_aborted_for_paper_says_so_in_chinese(self):
        bed = CupsBed(failing_device="Out of paper", failing_state="media-empty-error")
        self.addCleanup(bed.stop)
        bed.add_failing_queue("Empty")
        agent = Agent(env=bed.client_env({}))
        self.addCleanup(agent.stop)
        status, _, body = request(agent, "POST", "/print", PAGE.encode("utf-8"),
                                  {"x-printer-name": "Empty", "x-wait": "completed", "x-wait-ms": "20000"})
        self.assertEqual(status, 200)
        self.assertEqual(body["job"]["state"], "failed", body)
        self.assertEqual(body["error"], "打印失败：缺纸 (Out of paper)")


class History(JobCase):
    def test_reprint_history_bound_and_ids_across_a_restart(self):
        head, _ = self.print(wait=False)
        first = head["x-job-id"]
        original = self.office.wait_jobs(1)[0].data
        status, head, body = request(self.agent, "POST", "/jobs/%s/reprint" % first,
                                     headers={"x-wait": "completed"})
        self.assertEqual(status, 200)
        self.assertTrue(body["success"], body)
        self.assertNotEqual(head["x-job-id"], first)
        self.assertEqual(body["job"]["printer"], "Office")
        self.assertEqual(self.office.wait_jobs(2)[1].data, original)

        # 50 streams are kept: 50 more prints drop the first one's.
        def one(_):
            return self.print(wait=False)[0]["x-job-id"]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            ids = [first] + list(pool.map(one, range(50)))
        status, _, body = request(self.agent, "POST", "/jobs/%s/reprint" % first)
        self.assertEqual((status, body), (410, {"error": "该任务的打印内容已不在内存中，无法重打",
                                                "success": False}))
        # 200 records are kept, newest first.
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            ids += list(pool.map(one, range(150)))
        _, _, listing = request(self.agent, "GET", "/jobs")
        listed = [j["id"] for j in listing["data"]]
        self.assertEqual(len(listed), 200)
        self.assertEqual(len(set(ids)), len(ids))
        self.assertNotIn(first, listed)
        # The first print and its reprint are the two oldest of 202.
        self.assertEqual(set(listed), set(ids[1:]))
        order = [j["submitted"] for j in listing["data"]]
        self.assertEqual(order, sorted(order, reverse=True))
        self.assertEqual(request(self.agent, "GET", "/jobs/" + first)[0], 404)

        # A restart of the same agent: a fresh table, new ids, and a repeat answered from the
        # key store still names the first answer's job.
        keyed, _ = self.print(wait=False, idempotency_key="till-7")
        self.agent.proc.terminate()
        self.agent.proc.wait(10)
        self.agent.start()
        head, _ = self.print(wait=False)
        self.assertNotIn(head["x-job-id"], ids + [keyed["x-job-id"]])
        _, _, listing = request(self.agent, "GET", "/jobs")
        self.assertEqual([j["id"] for j in listing["data"]], [head["x-job-id"]])
        replayed, body = self.print(wait=False, idempotency_key="till-7")
        self.assertEqual((replayed["idempotent-replayed"], replayed["x-job-id"]), ("true", keyed["x-job-id"]))
        self.assertEqual(request(self.agent, "GET", "/jobs/" + keyed["x-job-id"])[0], 404)
        self.bed.wait_idle()


if __name__ == "__main__":
    unittest.main()
