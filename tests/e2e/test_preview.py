"""The preview from outside: POST /preview of the real agent against the drawing of the job
that /print delivered to a private cupsd, its failures against those of /print, the QR code
read back with zbarimg, and kiv-escpos --draw on streams of other programs."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from agent import BODY_LIMIT, ESCPOS_BIN, FIXTURES, Agent, curl
from cupsbed import CupsBed

TYPICAL = os.path.join(FIXTURES, "typical.html")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def draw(stream, dots=384):
    """(PNG bytes, stderr text, exit code) of kiv-escpos --draw on STREAM."""
    with tempfile.TemporaryDirectory(prefix="kiv-draw-") as d:
        src, out = os.path.join(d, "s.bin"), os.path.join(d, "s.png")
        with open(src, "wb") as f:
            f.write(stream)
        r = subprocess.run([ESCPOS_BIN, "--draw", src, "--png", out, "--dots", str(dots)],
                           capture_output=True, timeout=60)
        png = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                png = f.read()
        return png, r.stderr.decode("utf-8", "replace"), r.returncode


def zbar(png):
    """The symbols zbarimg reads in PNG, as its "QR-Code:..." lines."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(png)
        f.flush()
        r = subprocess.run(["zbarimg", "-q", "--raw", f.name], capture_output=True, timeout=60)
        return r.stdout.decode("utf-8", "replace").splitlines()


def qr_stream(data, module, level):
    """A stream of another program: the five GS ( k commands for DATA, then a cut."""
    def k(fn, params):
        body = bytes([0x31, fn]) + params
        return b"\x1d(k" + len(body).to_bytes(2, "little") + body
    return (b"\x1b@\x1ba\x01\n" + k(0x41, b"\x32\x00") + k(0x43, bytes([module])) +
            k(0x45, bytes([0x30 + level])) + k(0x50, b"\x30" + data) + k(0x51, b"\x30") +
            b"\n" * 4 + b"\x1dVB\x10")


class Preview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("zbarimg") is None:
            raise AssertionError("zbarimg missing (Debian zbar-tools)")
        cls.bed = CupsBed()
        cls.addClassCleanup(cls.bed.stop)
        cls.agent = Agent(env=cls.bed.client_env({}))
        cls.addClassCleanup(cls.agent.stop)
        cls.queue = cls.bed.set_queues(["Capture"])["Capture"]

    def preview(self, page, headers=(), http2=False):
        args = ["--data-binary", "@" + page]
        for h in headers:
            args += ["-H", h]
        return curl(self.agent.url("/preview"), *args, http2=http2)

    def printed(self, page, headers=()):
        self.queue.clear()
        args = ["--data-binary", "@" + page, "-H", "x-printer-name: Capture"]
        for h in headers:
            args += ["-H", h]
        r = curl(self.agent.url("/print"), *args)
        self.assertEqual(r.json(), {"msg": "ok (spooler)", "success": True})
        job = self.queue.wait_jobs(1)[0]
        self.bed.wait_idle()
        return job.data

    def test_preview_is_the_drawing_of_the_printed_job(self):
        for headers, dots, http2 in (([], 384, False), (["x-copies: 2"], 384, True),
                                     (["x-paper-width: 48", "x-copies: 3"], 576, False)):
            with self.subTest(headers=headers):
                r = self.preview(TYPICAL, headers, http2=http2)
                self.assertEqual((r.status, r.header("content-type")), (200, "image/png"))
                self.assertIsNone(r.header("x-preview-truncated"))
                png, err, code = draw(self.printed(TYPICAL, headers), dots)
                self.assertEqual(code, 0, err)
                self.assertEqual(r.body, png, "the preview is not the printed job's picture")

    def test_qr_code_reads_back(self):
        parsed = subprocess.run([ESCPOS_BIN, "--parsed", TYPICAL], capture_output=True, check=True)
        url = json.loads(parsed.stdout)["qr_url"]
        self.assertEqual(zbar(self.preview(TYPICAL).body), [url])
        # The encoder sends module size 4 and level M; other programs send others.
        data = url.encode()
        for module in (3, 4, 6, 8):
            for level in range(4):
                with self.subTest(module=module, level="LMQH"[level]):
                    png, err, code = draw(qr_stream(data, module, level))
                    self.assertEqual((code, err), (0, ""))
                    self.assertEqual(zbar(png), [url])

    def test_failures_are_answered_as_print_answers_them(self):
        with tempfile.TemporaryDirectory(prefix="kiv-preview-") as d:
            def page(name, content):
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(content)
                return path
            small = page("small.html", b"<p>x</p>")
            cases = [(page("empty.html", b""), []), (page("bad.html", b"ab\xff"), []),
                     (small, ["x-copies: 101"]), (small, ["x-paper-width: 1001"]),
                     (page("huge.html", b"x" * (BODY_LIMIT + 1)), [])]
            for path, headers in cases:
                with self.subTest(os.path.basename(path), headers=headers):
                    args = ["--data-binary", "@" + path]
                    for h in headers:
                        args += ["-H", h]
                    want = curl(self.agent.url("/print"), *args)
                    got = curl(self.agent.url("/preview"), *args)
                    self.assertEqual((got.status, got.header("content-type"), got.body),
                                     (want.status, want.header("content-type"), want.body))
                    self.assertNotEqual(want.header("content-type"), "image/png")
            self.assertEqual(self.queue.jobs(), [])

    def test_other_streams_draw_with_a_list_of_what_was_skipped(self):
        stream = b"\x1b@\x1bt\x11abc\x1bz\x1c&\xd6\xd0\xff\x80\n\x1d(L\x02\x0001\x1dV\x00"
        png, err, code = draw(stream, 576)
        self.assertEqual(code, 0)
        self.assertTrue(png.startswith(PNG_SIGNATURE))
        self.assertEqual(err.splitlines(), ["offset 2: 1B 74 11 ESC t", "offset 8: 1B 7A unknown command",
                                            "offset 14: FF broken GBK pair"] +
                         ["offset 17: 1D 28 4C 02 00 30 31 GS ("])
        # A paper that runs out still gives a picture, and says so.
        png, err, code = draw(b"\x1b3\xff" + b"\x1bd\xff" * 20)
        self.assertEqual(code, 0)
        self.assertTrue(png.startswith(PNG_SIGNATURE))
        self.assertIn("stops at 200000 dots", err)

    def test_draw_arguments(self):
        with tempfile.TemporaryDirectory(prefix="kiv-args-") as d:
            src = os.path.join(d, "s.bin")
            with open(src, "wb") as f:
                f.write(b"x\n")
            usage = [["--draw", src], ["--draw", src, "--png", "o.png", "--dots", "11"],
                     ["--draw", src, "--png", "o.png", "--dots", "12001"], ["--dots", "384", TYPICAL],
                     ["--png", "o.png", "--parsed", TYPICAL], ["--draw", src, "--png", "o.png", TYPICAL]]
            for args in usage:
                with self.subTest(args=args):
                    r = subprocess.run([os.path.abspath(ESCPOS_BIN)] + args, capture_output=True, cwd=d, timeout=60)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertFalse(os.path.exists(os.path.join(d, "o.png")))
            for args in (["--draw", os.path.join(d, "missing.bin"), "--png", "o.png"],
                         ["--draw", src, "--png", os.path.join(d, "no", "dir", "o.png")]):
                with self.subTest(args=args):
                    r = subprocess.run([os.path.abspath(ESCPOS_BIN)] + args, capture_output=True, cwd=d, timeout=60)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"kiv-escpos: cannot", r.stderr)

    def test_a_page_beyond_the_paper_is_marked_truncated(self):
        with tempfile.NamedTemporaryFile(suffix=".html") as f:
            f.write(b"<p>x</p>" * 10000)  # 10,000 lines of 24 dots are more than 200,000 dots
            f.flush()
            r = self.preview(f.name)
            self.assertEqual((r.status, r.header("x-preview-truncated")), (200, "true"))
            self.assertTrue(r.body.startswith(PNG_SIGNATURE))


if __name__ == "__main__":
    unittest.main()
