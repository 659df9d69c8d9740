"""The till's requests from outside, against a private cupsd: barcodes read back from the
preview with zbarimg, raw bodies and the drawer pulse as the printer receives them, and the
refusals of a web page's origin."""
import os
import shutil
import subprocess
import tempfile
import unittest

from agent import Agent, curl
from cupsbed import CupsBed

PULSE_2 = bytes.fromhex("1b700019fa")


def zbar(png):
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(png)
        f.flush()
        r = subprocess.run(["zbarimg", "-q", "--raw", f.name], capture_output=True, timeout=60)
        return r.stdout.decode("utf-8", "replace").splitlines()


class PosFeatures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("zbarimg") is None:
            raise AssertionError("zbarimg missing (Debian zbar-tools)")
        cls.bed = CupsBed()
        cls.addClassCleanup(cls.bed.stop)
        cls.agent = Agent(env=cls.bed.client_env({}))
        cls.addClassCleanup(cls.agent.stop)
        cls.queue = cls.bed.set_queues(["Capture"])["Capture"]
        cls.dir = tempfile.mkdtemp(prefix="kiv-pos-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)

    def body_file(self, content):
        path = os.path.join(self.dir, "body")
        with open(path, "wb") as f:
            f.write(content)
        return path

    def post(self, path, content, headers=()):
        args = ["--data-binary", "@" + self.body_file(content)]
        for h in headers:
            args += ["-H", h]
        return curl(self.agent.url(path), *args)

    def captured(self, path, content, headers=()):
        self.queue.clear()
        r = self.post(path, content, ["x-printer-name: Capture"] + list(headers))
        self.assertEqual(r.json(), {"msg": "ok (spooler)", "success": True})
        job = self.queue.wait_jobs(1)[0]
        self.bed.wait_idle()
        return job.data

    def test_barcodes_read_back_from_the_preview(self):
        page = ('<div class="rp-barcode">No.20260501-0001</div>'
                '<div class="rp-barcode" data-type="ean13">690123456789</div>').encode()
        for width in ("32", "48"):
            with self.subTest(width=width):
                r = self.post("/preview", page, ["x-paper-width: " + width])
                self.assertEqual(r.header("content-type"), "image/png")
                self.assertEqual(sorted(zbar(r.body)), ["6901234567892", "No.20260501-0001"])

    def test_raw_body_reaches_the_printer_as_it_is(self):
        body = b"\x1b@\x1b\x45\x01RAW\xff\x00\n\x1dVB\x10"
        self.assertEqual(self.captured("/print", body, ["content-type: application/octet-stream"]), body)
        self.assertEqual(self.captured("/print", body, ["content-type: application/octet-stream", "x-copies: 3"]),
                         body * 3)

    def test_drawer_pulse_alone_and_once_per_job(self):
        self.assertEqual(self.captured("/drawer", b""), PULSE_2)
        stream = self.captured("/print", b"<p>x</p>", ["x-cash-drawer: 2", "x-copies: 2"])
        self.assertEqual(stream.count(PULSE_2), 1)
        self.assertTrue(stream.startswith(b"\x1b@" + PULSE_2))

    def test_a_web_page_cannot_send_raw_commands_or_open_the_drawer(self):
        self.queue.clear()
        origin = "origin: https://shop.example"
        for path, content, headers in (("/print", b"\x1b@", ["content-type: application/octet-stream"]),
                                       ("/print", b"<p>x</p>", ["x-cash-drawer: 5"]),
                                       ("/drawer", b"", [])):
            with self.subTest(path=path, headers=headers):
                r = self.post(path, content, [origin, "x-printer-name: Capture"] + headers)
                self.assertEqual(r.status, 403)
                self.assertFalse(r.json()["success"])
        self.assertEqual(self.queue.jobs(), [])


if __name__ == "__main__":
    unittest.main()
