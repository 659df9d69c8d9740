"""kiv-escpos from outside: the stream and the parsed receipt it writes, its answers to bad
arguments, unreadable files and pages that are not UTF-8, and the README's picture drawn by it."""
import json
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BIN_DIR = os.environ.get("KIV_BIN_DIR") or os.path.join(REPO, "build", "bin")
CLI = os.path.join(BIN_DIR, "kiv-escpos")
TYPICAL = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")
SAMPLE = os.path.join(REPO, "docs", "sample-receipt.html")
PICTURE = os.path.join(REPO, "docs", "receipt-preview.png")
POS_SAMPLE = os.path.join(REPO, "docs", "sample-pos.html")
POS_PICTURE = os.path.join(REPO, "docs", "pos-preview.png")
POS_OPTIONS = ["--drawer", "2", "--cut", "full", "--encoding", "gb18030"]

HEADER = bytes.fromhex("1b401c261b3318")
TAIL = b"\n" * 8 + bytes.fromhex("1d564210")
LEFT = bytes.fromhex("1b6100")
CENTRE = bytes.fromhex("1b6101")


def run(args, stdin=b""):
    return subprocess.run([CLI] + args, input=stdin, capture_output=True, timeout=60)


class EscposCli(unittest.TestCase):
    def test_empty_page_from_standard_input(self):
        r = run([])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, HEADER + b"\n" + TAIL)
        self.assertEqual(run(["-"]).stdout, r.stdout)

    def test_small_page(self):
        page = '<h1>鲜果</h1>\n<table><tr><td>合计</td><td>&yen;12.00</td></tr></table><hr>'.encode()
        r = run([], page)
        self.assertEqual(r.returncode, 0, r.stderr)
        total = "合计".encode("gbk") + b" " * 21 + bytes.fromhex("a3a4") + b"12.00"
        self.assertEqual(r.stdout, HEADER + CENTRE + "鲜果".encode("gbk") + b"\n" + LEFT +
                         LEFT + total + b"\n" + LEFT + b"-" * 32 + b"\n" + TAIL)
        r48 = run(["--width", "48"], page)
        self.assertIn(LEFT + b"-" * 48 + b"\n", r48.stdout)
        self.assertEqual(run(["--width=48"], page).stdout, r48.stdout)

    def test_typical_page_file(self):
        r = run([TYPICAL])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(HEADER + CENTRE + bytes.fromhex("1d7630")))  # the logo
        self.assertTrue(r.stdout.endswith("扫码开票".encode("gbk") + b"\n" + LEFT + TAIL))
        with open(TYPICAL, "rb") as f:
            self.assertEqual(run([], f.read()).stdout, r.stdout)

    def test_parsed(self):
        r = run(["--parsed", TYPICAL])
        self.assertEqual(r.returncode, 0, r.stderr)
        parsed = json.loads(r.stdout)
        self.assertEqual(sorted(parsed), ["logo_src", "qr_url", "text"])
        self.assertEqual(parsed["qr_url"], "https://fapiao.example.cn/q?no=20260501-0001&amp;s=7f3a")
        self.assertTrue(parsed["logo_src"].startswith("data:image/png;base64,"))
        self.assertTrue(parsed["text"].startswith("\x01鲜果时光"))
        self.assertIn("鲜果时光".encode(), r.stdout)  # UTF-8 as is, not \u escapes
        self.assertEqual(r.stdout.count(b"\n"), 1)   # one compact line
        empty = json.loads(run(["--parsed"], b"<p> </p>").stdout)
        self.assertEqual(empty, {"logo_src": "", "qr_url": "", "text": ""})

    def test_bad_arguments(self):
        for args in (["--width"], ["--width", "abc"], ["--width", "1001"], ["--width", "-1"], ["--width", "+3"],
                     ["--wide"], ["-x"], [TYPICAL, TYPICAL], ["--drawer", "3"], ["--cut", "half"],
                     ["--encoding", "utf-8"], ["--drawer"]):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"usage: kiv-escpos", r.stderr)
        for width in ("0", "1000"):
            self.assertEqual(run(["--width", width]).returncode, 0)
        help_run = run(["--help"])
        self.assertEqual(help_run.returncode, 0)
        self.assertIn(b"usage: kiv-escpos", help_run.stdout)

    def test_unreadable_file_and_bad_utf8(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.html")
            with open(bad, "wb") as f:
                f.write(b"<p>\xff\xfe</p>")
            for args, stdin in (([os.path.join(d, "missing.html")], b""), ([d], b""), ([bad], b""),
                                ([], b"<p>\xc3</p>")):
                with self.subTest(args=args, stdin=stdin):
                    r = run(args, stdin)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stdout, b"")
                    self.assertTrue(r.stderr.startswith(b"kiv-escpos: "), r.stderr)
                    self.assertEqual(r.stderr.count(b"\n"), 1)

    def test_control_characters_do_not_reach_the_printer(self):
        r = run([], b"<p>a\x1bp\x00\x19\xfa</p>".replace(b"\xfa", b""))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, HEADER + LEFT + b"ap\n" + TAIL)


def columns(text):
    """Columns of TEXT on the printer: one for ASCII, two for anything else."""
    return sum(1 if ord(c) < 0x80 else 2 for c in text)


class ReadmePicture(unittest.TestCase):
    """The README shows docs/sample-receipt.html as kiv-escpos draws it on 58 mm paper."""

    def test_the_sample_page_prints_unindented_lines_within_32_columns(self):
        r = run(["--parsed", SAMPLE])
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in json.loads(r.stdout)["text"].split("\n"):
            content = line[1:] if line.startswith(("\x01", "\x02", "\x03")) else line
            self.assertLessEqual(columns(content), 32, line)
            self.assertEqual(content, content.lstrip(), "indented: %r" % line)

    def test_the_picture_is_the_drawing_of_the_sample_page(self):
        for page, picture, options in ((SAMPLE, PICTURE, []), (POS_SAMPLE, POS_PICTURE, POS_OPTIONS)):
            with self.subTest(page=os.path.basename(page)), tempfile.TemporaryDirectory(prefix="kiv-picture-") as d:
                out = os.path.join(d, "receipt.png")
                r = run(options + ["--png", out, page])
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    drawn = f.read()
                if os.environ.get("KIV_UPDATE_DOCS"):
                    with open(picture, "wb") as f:
                        f.write(drawn)
                with open(picture, "rb") as f:
                    self.assertEqual(f.read(), drawn, "docs/%s is stale (KIV_UPDATE_DOCS=1 redraws it)" %
                                     os.path.basename(picture))

    def test_the_sample_pos_page_uses_every_addition(self):
        with open(POS_SAMPLE, encoding="utf-8") as f:
            page = f.read()
        for used in ("rp-large", "rp-bold", "rp-barcode", 'data-type="ean13"', "𠮷"):
            self.assertIn(used, page)
        r = run(POS_OPTIONS + [POS_SAMPLE])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(bytes.fromhex("1b401b700019fa")))
        self.assertIn(bytes.fromhex("1d6b49"), r.stdout)  # CODE128
        self.assertIn(bytes.fromhex("1d6b43"), r.stdout)  # EAN-13
        self.assertIn(bytes.fromhex("9534b235"), r.stdout)  # 𠮷 in GB18030
        self.assertTrue(r.stdout.endswith(b"\n" * 8 + bytes.fromhex("1d564110")))


if __name__ == "__main__":
    unittest.main()
