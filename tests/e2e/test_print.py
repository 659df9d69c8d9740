"""Printing end to end: the real agent, a private cupsd with raw socket queues,
and capture printers that record every job. A job is right when its bytes equal,
byte for byte, what kiv-escpos gives for the same page (with the copy headers
in front of each copy when there are several).

A missing cupsd is an error here, not a reason to skip: these tests are the
only ones that show a receipt really reaching a printer."""
import base64
import http.server
import os
import re
import tempfile
import threading
import time
import unittest

from agent import (BODY_LIMIT, FIXTURES, Agent, copy_header, curl, escpos, expected_stream)
from cupsbed import CupsBed

TYPICAL = os.path.join(FIXTURES, "typical.html")
OK = {"msg": "ok (spooler)", "success": True}


class PrintCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kiv-print-")
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.bed = CupsBed()
        cls.addClassCleanup(cls.bed.stop)
        cls.agent = cls.start_agent()
        cls.addClassCleanup(cls.agent.stop)
        cls.one_copy = escpos(TYPICAL)

    @classmethod
    def start_agent(cls, **kw):
        """An agent that sees the private scheduler only."""
        return Agent(env=cls.bed.client_env({}), **kw)

    def page(self, content, name):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

    def post(self, page, headers=(), agent=None, http2=False):
        args = ["--data-binary", "@" + page]
        for h in headers:
            args += ["-H", h]
        return curl((agent or self.agent).url("/print"), *args, http2=http2)

    def single_job(self, capture):
        """The one job CAPTURE received for the last print, after the queues went idle."""
        job = capture.wait_jobs(1)[0]
        self.bed.wait_idle()
        self.assertEqual(len(capture.jobs()), 1, "a print became several jobs")
        return job.data

    def assert_nothing_printed(self):
        time.sleep(1.0)
        self.assertEqual(self.bed.pending_jobs(), [])
        for name, cap in self.bed.queues.items():
            self.assertEqual(cap.jobs(), [], "queue %s printed" % name)

    def assertStreamEqual(self, got, want):
        if got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            self.fail("stream differs at byte %d (got %d bytes, want %d): got %r, want %r"
                      % (at, len(got), len(want), got[max(0, at - 16):at + 16],
                         want[max(0, at - 16):at + 16]))


class Printing(PrintCase):
    def test_printer_list_in_cups_order(self):
        self.bed.set_queues(["Zeta", "Alpha", "XP-58"], default="Zeta")
        for http2 in (False, True):
            r = curl(self.agent.url("/printers"), http2=http2)
            self.assertEqual((r.status, r.header("content-type")), (200, "application/json"))
            self.assertEqual(r.body, b'{"data":["Alpha","XP-58","Zeta"],"success":true}')

    def test_receipt_bytes_copies_and_width(self):
        office = self.bed.set_queues(["Office"])["Office"]
        space = self.page(" ", "space.html")
        # Printer commands hidden in page text: ESC p (open the cash drawer), DLE DC4.
        drawer = b"\x1bp\x00\x19\x78"
        controls = self.page(b"<p>\xe6\x89\x93\xe5\xbc\x80" + drawer + b"\x10\x14\x01\x00\x05 ok</p>",
                             "controls.html")
        # (page, headers, width, copies, over HTTP/2)
        cases = [(TYPICAL, [], 32, 1, False),
                 (TYPICAL, ["x-copies: 2"], 32, 2, False),
                 (TYPICAL, ["x-copies: 7"], 32, 7, True),
                 (TYPICAL, ["x-copies: 0"], 32, 1, False),
                 (TYPICAL, ["x-paper-width: 48", "x-copies: +2"], 48, 2, True),
                 (space, [], 32, 1, False),
                 (controls, [], 32, 1, False)]
        for page, headers, width, copies, http2 in cases:
            with self.subTest(os.path.basename(page), headers=headers, http2=http2):
                office.clear()
                one = escpos(page, width)
                r = self.post(page, ["x-printer-name: Office"] + headers, http2=http2)
                self.assertEqual((r.status, r.json()), (200, OK))
                got = self.single_job(office)
                self.assertStreamEqual(got, expected_stream(one, copies))
                self.assertNotIn(b"\x1bp", got)
                self.assertNotIn(b"\x10\x14", got)
        # Labels name the first five copies; the sixth and seventh go without.
        self.assertEqual(copy_header(0), bytes.fromhex("1b401c261b6101") + "【第一联】".encode("gbk")
                         + b"\n\x1b\x61\x00")
        self.assertEqual(copy_header(5), bytes.fromhex("1b401c261b61011b6100"))
        jobs = self.bed.finished_jobs()
        self.assertTrue(jobs)
        self.assertEqual({name for _, _, name in jobs}, {"KivReceipt"}, jobs)

    def test_print_records_in_the_log(self):
        office = self.bed.set_queues(["Office"])["Office"]
        self.post(TYPICAL, ["x-printer-name: Office", "x-copies: 2"])
        self.single_job(office)
        size = os.path.getsize(TYPICAL)
        messages = self.agent.messages("kiv_print_agent::server")
        tail = messages[-4:]
        self.assertEqual(tail[0], "收到打印请求 (%d bytes, printer=Office, copies=2)" % size)
        self.assertRegex(tail[1], r"^解析完成: text=\d+字, qr=有$")
        self.assertEqual(tail[2], "ESC/POS 编码完成: %d bytes" % len(self.one_copy))
        self.assertEqual(tail[3], "→ 打印成功: ok (spooler)")

    def test_named_queue(self):
        caps = self.bed.set_queues(["Alpha", "Office", "XP-58"], default="XP-58")
        r = self.post(TYPICAL, ["x-printer-name: Office"])
        self.assertEqual(r.json(), OK)
        self.assertStreamEqual(self.single_job(caps["Office"]), self.one_copy)
        self.assertEqual(caps["Alpha"].jobs() + caps["XP-58"].jobs(), [])

    def test_automatic_choice(self):
        # (queues, CUPS default, chosen, rule record)
        cases = [(["Alpha", "Office", "XP-58"], "Office", "Office",
                  "未指定打印机，优先使用系统默认打印机: Office"),
                 (["Alpha", "PDF-Writer", "XP-80C"], "PDF-Writer", "XP-80C",
                  "未指定打印机，优先使用热敏打印机: XP-80C"),
                 (["Alpha", "Office-Laser", "Kitchen-POS"], None, "Kitchen-POS",
                  "未指定打印机，优先使用热敏打印机: Kitchen-POS"),
                 (["Fax-Line", "Office", "Thermal-PDF"], None, "Office",
                  "未指定打印机，优先使用非虚拟打印机: Office"),
                 (["Fax-Line", "XPS-Writer"], "XPS-Writer", "Fax-Line",
                  "未指定打印机，回退使用首个系统打印机: Fax-Line")]
        for queues, default, chosen, record in cases:
            with self.subTest(queues=queues, default=default):
                caps = self.bed.set_queues(queues, default=default)
                r = self.post(TYPICAL)
                self.assertEqual(r.json(), OK)
                self.assertStreamEqual(self.single_job(caps[chosen]), self.one_copy)
                for name, cap in caps.items():
                    if name != chosen:
                        self.assertEqual(cap.jobs(), [], name)
                self.assertEqual(self.agent.messages("kiv_print_agent::printer")[-1], record)

    def test_no_printer(self):
        self.bed.set_queues([])
        with self.start_agent() as empty_cupsd, \
                Agent(env={"CUPS_SERVER": os.path.join(self.tmp.name, "nothing.sock")}) as no_cupsd:
            for label, agent in (("cupsd without queues", empty_cupsd), ("no cupsd", no_cupsd)):
                with self.subTest(label):
                    t0 = time.monotonic()
                    r = curl(agent.url("/printers"))
                    self.assertEqual(r.body, b'{"data":[],"success":true}')
                    self.assertLess(time.monotonic() - t0, 10, "the printer list hung")
                    r = self.post(TYPICAL, agent=agent)
                    self.assertEqual((r.status, r.body.decode()),
                                     (200, '{"error":"未检测到打印机","success":false}'))
                    messages = agent.messages("kiv_print_agent::server")
                    self.assertEqual(messages[-1], "→ 打印失败: 未检测到打印机")
                    self.assertEqual(messages[-2], "ESC/POS 编码完成: %d bytes" % len(self.one_copy))

    def test_unknown_named_queue(self):
        self.bed.set_queues(["Office"])
        r = self.post(TYPICAL, ["x-printer-name: NoSuchQueue"])
        self.assertEqual((r.status, r.body.decode()), (
            200, '{"error":"无法连接打印机 [NoSuchQueue]，请检查打印机是否已开启 '
                 '(The printer or class does not exist.)","success":false}'))
        self.assertTrue([m for m in self.agent.messages("kiv_print_agent::printer")
                         if m.startswith("Spooler 方式失败: ")], self.agent.log())
        self.assert_nothing_printed()

    def test_body_errors(self):
        self.bed.set_queues(["Office"], default="Office")
        before = len(self.agent.messages())
        bad = self.page(b"<p>\xe6\x94\xb6\xe9\x93</p>", "bad-utf8.html")
        empty = self.page(b"", "empty.html")
        too_big = self.page(b"<p>" + b"x" * (BODY_LIMIT - 6) + b"</p>", "too-big.html")
        for http2 in (False, True):
            with self.subTest("8 MiB + 1 byte", http2=http2):
                r = self.post(too_big, http2=http2)
                self.assertEqual((r.status, r.text()),
                                 (413, "Failed to buffer the request body: length limit exceeded"))
                self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
            with self.subTest("invalid UTF-8", http2=http2):
                r = self.post(bad, http2=http2)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
                self.assertTrue(r.text().startswith("Request body didn't contain valid UTF-8: "), r)
                self.assertEqual(r.header("access-control-allow-origin"), "*")
            with self.subTest("empty body", http2=http2):
                r = self.post(empty, http2=http2)
                self.assertEqual(r.status, 400)
                self.assertEqual(r.header("content-type"), "application/json")
                self.assertEqual(r.body.decode(), '{"error":"缺少打印内容","success":false}')
        self.assertEqual(self.agent.messages()[before:], [])
        self.assert_nothing_printed()

    def test_bounds(self):
        self.bed.set_queues(["Office"], default="Office")
        # A page whose one copy is about 2.5 MB: enough copies pass 64 MiB.
        line = "<p>" + "0123456789" * 3 + "</p>\n"
        long_page = self.page(line * (3 * 1024 * 1024 // len(line)), "long.html")
        copies = (64 << 20) // len(escpos(long_page)) + 2
        self.assertLessEqual(copies, 100)
        cases = [(TYPICAL, ["x-copies: 101"], "100"),
                 (TYPICAL, ["x-copies: 4294967295"], "100"),
                 (TYPICAL, ["x-paper-width: 1001"], "1000"),
                 (TYPICAL, ["x-paper-width: 4294967295"], "1000"),
                 (long_page, ["x-copies: %d" % copies], "64")]
        for page, headers, limit in cases:
            with self.subTest(headers=headers):
                r = self.post(page, headers)
                self.assertEqual(r.status, 200)
                answer = r.json()
                self.assertIs(answer["success"], False, answer)
                self.assertIn(limit, answer["error"])
                self.assertRegex(answer["error"], r"[\u4e00-\u9fff]")
        self.assert_nothing_printed()
        # Within the bounds the same headers print.
        r = self.post(TYPICAL, ["x-copies: 100", "x-paper-width: 1000"])
        self.assertEqual(r.json(), OK)
        self.assertStreamEqual(self.single_job(self.bed.queues["Office"]),
                               expected_stream(escpos(TYPICAL, 1000), 100))

    def test_slow_logo_downloads_hold_up_nothing_else(self):
        """Print jobs stuck on a logo download must not take the threads that serve HTTP,
        nor hold other prints back: more of them than there are processors."""
        caps = self.bed.set_queues(["Office", "Kitchen"])
        release = threading.Event()
        arrived = threading.Semaphore(0)
        with open(TYPICAL, encoding="utf-8") as f:
            template = f.read()
        png = base64.b64decode(re.search(r'src="data:image/png;base64,([^"]+)"', template).group(1))

        class SlowLogo(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                arrived.release()
                release.wait(60)
                self.send_response(200)
                self.send_header("content-type", "image/png")
                self.send_header("content-length", str(len(png)))
                self.end_headers()
                self.wfile.write(png)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowLogo)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            slow_page = self.page(re.sub(r'src="data:image/png;base64,[^"]+"',
                                         'src="http://127.0.0.1:%d/logo.png"' % server.server_address[1],
                                         template), "slow-logo.html")
            stuck = max(20, (os.cpu_count() or 1) + 4)
            answers = []
            threads = [threading.Thread(target=lambda: answers.append(
                self.post(slow_page, ["x-printer-name: Kitchen"]))) for _ in range(stuck)]
            for t in threads:
                t.start()
            for i in range(stuck):
                self.assertTrue(arrived.acquire(timeout=20),
                                "only %d of %d print jobs started their logo download" % (i, stuck))
            t0 = time.monotonic()
            self.assertEqual(curl(self.agent.url("/")).status, 200)
            self.assertEqual(self.post(TYPICAL, ["x-printer-name: Office"]).json(), OK)
            self.assertLess(time.monotonic() - t0, 10, "requests waited for the stuck print jobs")
            self.assertStreamEqual(caps["Office"].wait_jobs(1)[0].data, self.one_copy)
            self.assertEqual(caps["Kitchen"].jobs(), [])
            release.set()
            for t in threads:
                t.join(60)
            self.assertEqual([a.json() for a in answers], [OK] * stuck)
            want = escpos(slow_page)
            self.assertNotEqual(want, escpos(self.page(template.replace('class="rp-logo"', ""),
                                                       "no-logo.html")), "the logo took no part")
            for job in caps["Kitchen"].wait_jobs(stuck):
                self.assertStreamEqual(job.data, want)
        finally:
            release.set()
            server.shutdown()
            server.server_close()

    def test_concurrent_prints(self):
        office = self.bed.set_queues(["Office"])["Office"]
        with open(TYPICAL, encoding="utf-8") as f:
            template = f.read()
        self.assertIn("No.20260501-0001", template)
        pages = [self.page(template.replace("20260501-0001", "20260501-%04d" % (i + 100)),
                           "concurrent-%02d.html" % i) for i in range(16)]
        want = sorted(escpos(p) for p in pages)
        self.assertEqual(len(set(want)), 16)
        answers = [None] * 16
        go = threading.Barrier(16)

        def client(i):
            go.wait()
            answers[i] = self.post(pages[i], ["x-printer-name: Office"], http2=bool(i % 2))

        threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual([a.json() if a else None for a in answers], [OK] * 16)
        office.wait_jobs(16, timeout=60)
        self.bed.wait_idle()
        got = sorted(j.data for j in office.jobs())
        self.assertEqual(len(got), 16)
        for g, w in zip(got, want):
            self.assertStreamEqual(g, w)


class ConfiguredPrinter(PrintCase):
    """An agent whose configuration names a queue, and the x-printer-name header against it."""

    @classmethod
    def start_agent(cls, **kw):
        return super().start_agent(printer_name="Office", **kw)

    def test_header_against_configuration(self):
        # (x-printer-name header or None, queue that prints, printer in the request record)
        cases = [(None, "Office", "Office"),
                 ("前台打印机", "Office", "Office"),
                 ("", "Alpha", "默认"),
                 ("Alpha", "Alpha", "Alpha")]
        for header, queue, shown in cases:
            with self.subTest(header=header):
                caps = self.bed.set_queues(["Alpha", "Office"], default="Alpha")
                headers = [] if header is None else (["x-printer-name;"] if header == ""
                                                     else ["x-printer-name: " + header])
                r = self.post(TYPICAL, headers)
                self.assertEqual(r.json(), OK)
                self.assertStreamEqual(self.single_job(caps[queue]), self.one_copy)
                record = [m for m in self.agent.messages() if m.startswith("收到打印请求")][-1]
                self.assertRegex(record, r"printer=%s, copies=1\)$" % re.escape(shown))


if __name__ == "__main__":
    unittest.main()
