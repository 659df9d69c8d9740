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

    def test_a_wait_ends_completed_with_the_spoolers_job(self):
        with self.agent(["Office"]) as agent:
            r = curl(agent.url("/print"), "-X", "POST", "--data-binary", "@" + PAGE,
                     "-H", "x-printer-name: Office", "-H", "x-wait: completed", "-H", "x-wait-ms: 30000")
            body = r.json()
            self.assertTrue(body["success"], body)
            job = body["job"]
            self.assertEqual(r.header("x-job-id"), job["id"])
            self.assertEqual((job["state"], job["printer"], job["bytes"]), ("completed", "Office", len(self.expected)))
            self.assertEqual(self.office.wait_jobs(1)[0].data, self.expected)
            # The spooler's own job id: GetJobW followed it until it left the queue.
            self.assertIsInstance(job["spooler_job"], int, job)
            self.assertEqual(curl(agent.url("/jobs/" + job["id"])).json()["data"], job)

    def test_the_state_query_follows_a_spooler_job_to_its_end(self):
        # A job the spooler has handed on is gone from its queue without an error: completed.
        r = self.env.run([WineEnv.exe("kiv-test-follow-job.exe"), "Office", "follow me"], text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        job_id, state = r.stdout.split()[:2]
        self.assertGreater(int(job_id), 0)
        self.assertEqual(state, "completed", r.stdout)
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
        self.assertCountEqual(statuses, ["Office", "小票机"])
        for printer in statuses.values():
            self.assert_ready(printer)

    def test_a_printer_known_only_from_the_commands_reads_unknown(self):
        # The commands' list: "Ghost" is unknown to the spooler, so only its name is known.
        statuses = self.statuses(KIV_DIRECT_SPOOLER="0")
        self.assertEqual(list(statuses), ["Office", "Ghost"])
        self.assert_ready(statuses["Office"])
        self.assertEqual(statuses["Ghost"]["state"], "unknown")

if __name__ == "__main__":
    unittest.main()
