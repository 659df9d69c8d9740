"""Job records of the Windows build under wine, in a Chinese locale (code page 936): a print
that waits until the spooler has handed all of it on, and the printers' states from
GetPrinterW, in process and from the commands' list. Wine's spooler hands its printers to a
private cupsd whose queues capture the bytes; the stand-ins for powershell.exe and wmic.exe
list the printers."""
import os
import unittest

from winenv import BIN_DIR, CHINESE, REPO, WineEnv  # first: it makes the Linux tests' helpers importable
from agent import curl
from cupsbed import CupsBed

FAKES = os.path.join(BIN_DIR, "fakes")
PAGE = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")


class JobsUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bed = CupsBed()
        cls.addClassCleanup(cls.bed.stop)
        cls.office = cls.bed.add_queue("Office")
        cls.bed.add_queue("小票机")
        # Faults: a queue that rejects jobs, and one for each way of printing that is deleted
        # while the agent runs.
        cls.refuser = cls.bed.add_queue("Refuser")
        cls.bed.client("cupsreject", "Refuser")
        for name in ("Gone-1", "Gone-0"):
            cls.bed.add_queue(name)
        cls.env = WineEnv().__enter__()
        cls.addClassCleanup(cls.env.__exit__, None, None, None)
        cls.env.environ.update(cls.bed.client_env({}))
        cls.env.environ.update(CHINESE)
        cls.env.environ["WINEPATH"] = cls.env.winepath(FAKES)
        r = cls.env.run([WineEnv.exe("kiv-escpos.exe"), "--width", "32", PAGE], check=True)
        cls.expected = r.stdout

    def setUp(self):
        self.bed.wait_idle()
        self.office.clear()

    def agent(self, printers, **env):
        env.update(KIV_FAKE_PRINTERS="|".join(printers), KIV_FAKE_DEFAULT="", KIV_FAKE_FAIL="")
        return self.env.agent(env=env)

    def print_to(self, agent, printer, *headers):
        args = ["--data-binary", "@" + PAGE, "-H", "x-printer-name: " + printer]
        return curl(agent.url("/print"), "-X", "POST", *args, *[a for h in headers for a in ("-H", h)])

    def test_a_wait_follows_the_spoolers_job_in_process_and_from_the_script(self):
        # Wine forgets a job at EndDocPrinter, before it was ever seen printing: the job is
        # followed by its number and ends unknown, never completed on a guess.
        for direct in ("1", "0"):
            with self.subTest(direct=direct), self.agent(["Office"], KIV_DIRECT_SPOOLER=direct) as agent:
                self.office.clear()
                r = self.print_to(agent, "Office", "x-wait: completed", "x-wait-ms: 30000")
                body = r.json()
                job = body["job"]
                self.assertEqual(r.header("x-job-id"), job["id"])
                self.assertEqual((body["success"], body["error"]), (False, "任务已离开队列，无法确认是否打印"))
                self.assertEqual((job["state"], job["printer"], job["bytes"]), ("unknown", "Office", len(self.expected)))
                self.assertEqual(self.office.wait_jobs(1)[0].data, self.expected)
                # The spooler's own job id, from StartDocPrinter in process or printed by the script.
                self.assertIsInstance(job["spooler_job"], int, job)
                self.assertGreater(job["spooler_job"], 0)
                self.assertEqual(curl(agent.url("/jobs/" + job["id"])).json()["data"], job)

    def test_rejecting_and_deleted_queues_answer_a_failure(self):
        unconfirmed = "打印系统未能确认任务，请先查看打印机再决定是否重打 ("
        for direct in ("1", "0"):
            with self.subTest(direct=direct), self.agent(["Refuser", "Gone-" + direct],
                                                          KIV_DIRECT_SPOOLER=direct) as agent:
                # Under wine only EndDocPrinter refuses: the document may be anywhere, so
                # neither the share nor the copy is tried.
                body = self.print_to(agent, "Refuser").json()
                self.assertFalse(body["success"], body)
                self.assertTrue(body["error"].startswith(unconfirmed), body)
                self.assertNotIn("UNC 写入失败", agent.log())
                self.bed.client("lpadmin", "-x", "Gone-" + direct)
                body = self.print_to(agent, "Gone-" + direct, "x-wait: completed").json()
                self.assertFalse(body["success"], body)
                self.assertNotEqual(body["job"]["state"], "completed", body)
                self.assertEqual(self.refuser.jobs(), [])
                self.assertNotIn("打印成功", agent.log())
                self.assertNotIn("\r", "".join(agent.messages()))

    def test_a_torn_write_is_aborted_before_the_fallbacks(self):
        # Status 2: the script aborted its document, so the share and the copy may follow.
        # Wine's AbortPrinter is a stub (its ClosePrinter then hands the torn half on, measured
        # with wine 8), so what reaches the printer here says nothing of Windows.
        with self.agent(["Office"], KIV_DIRECT_SPOOLER="0", KIV_FAKE_TORN="1") as agent:
            body = self.print_to(agent, "Office").json()
            self.assertEqual(body, {"error": "无法连接打印机 [Office]，请检查打印机是否已开启", "success": False})
            warnings = [m for m in agent.messages() if m.startswith(("Spooler 方式失败: ", "UNC 写入失败: "))]
            self.assertEqual(len(warnings), 2, agent.messages())
            self.assertRegex(warnings[0], r"^Spooler 方式失败: Spooler 失败: WritePrinter took \d+ of \d+ bytes$")

    def test_the_state_query_follows_a_spooler_job_to_its_end(self):
        # Wine hands a job to CUPS at EndDocPrinter and forgets it: gone from the queue before
        # it was seen printing, which nobody can call printed.
        r = self.env.run([WineEnv.exe("kiv-test-follow-job.exe"), "Office", "follow me"], text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        job_id, state = r.stdout.split()[:2]
        self.assertGreater(int(job_id), 0)
        self.assertEqual(state, "unknown", r.stdout)
        self.assertEqual(self.office.wait_jobs(1)[0].data, b"follow me")

    def statuses(self, **env):
        """/printers/status and /printers of an agent whose stand-ins list "Office" and "Ghost"."""
        with self.agent(["Office", "Ghost"], **env) as agent:
            data = curl(agent.url("/printers/status")).json()["data"]
            names = curl(agent.url("/printers")).json()["data"]
        self.assertEqual([p["name"] for p in data], names, "in the order of /printers")
        return {p["name"]: p for p in data}

    def assert_ready(self, printer):
        self.assertIn(printer["state"], ("idle", "printing"), printer)
        self.assertTrue(printer["accepting"], printer)
        self.assertEqual(printer["reasons"], [], printer)

    def test_printer_status_of_the_wine_printers(self):
        # In process: wine's own printers, each with GetPrinterW's state; the stand-ins' list,
        # and with it "Ghost", is not asked.
        statuses = self.statuses()
        self.assertNotIn("Ghost", statuses)
        for name in ("Office", "小票机"):
            self.assert_ready(statuses[name])

    def test_a_printer_known_only_from_the_commands_reads_unknown(self):
        # The commands' list: "Ghost" is unknown to the spooler, so only its name is known.
        statuses = self.statuses(KIV_DIRECT_SPOOLER="0")
        self.assertEqual(list(statuses), ["Office", "Ghost"])
        self.assert_ready(statuses["Office"])
        self.assertEqual(statuses["Ghost"]["state"], "unknown")

if __name__ == "__main__":
    unittest.main()
