"""A page in headless Chromium, served from another origin on 127.0.0.1, calls
the agent with fetch the way the point-of-sale web application does: the
custom x- headers make the browser send a real CORS preflight before the
print request. The page writes the answers into its DOM; the test reads the
DOM back and checks the job that reached the capture printer."""
import html
import http.server
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest

from agent import FIXTURES, Agent, escpos, expected_stream
from cupsbed import CupsBed

TYPICAL = os.path.join(FIXTURES, "typical.html")
CHROMIUM = next((shutil.which(n) for n in ("chromium", "chromium-browser", "google-chrome")
                 if shutil.which(n)), None)

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>收银台</title></head>
<body>
<pre id="status">pending</pre>
<pre id="printers">pending</pre>
<pre id="print">pending</pre>
<script>
const AGENT = %(agent)s;
const RECEIPT = %(receipt)s;
function show(id, response) {
  return response.text().then(t => { document.getElementById(id).textContent = response.status + " " + t; });
}
function fail(id) {
  return e => { document.getElementById(id).textContent = "FAILED " + e; };
}
fetch(AGENT + "/").then(r => show("status", r), fail("status"))
  .then(() => fetch(AGENT + "/printers")).then(r => show("printers", r), fail("printers"))
  .then(() => fetch(AGENT + "/print", {
      method: "POST",
      headers: {"content-type": "text/html; charset=utf-8", "x-printer-name": "Office",
                "x-paper-width": "32", "x-copies": "2"},
      body: RECEIPT}))
  .then(r => show("print", r), fail("print"));
</script>
</body></html>
"""


class _PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class BrowserFetch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kiv-browser-")
        self.addCleanup(self.tmp.cleanup)
        self.bed = CupsBed()
        self.addCleanup(self.bed.stop)
        self.office = self.bed.add_queue("Office")
        self.agent = Agent(env=self.bed.client_env({}))
        self.addCleanup(self.agent.stop)

        with open(TYPICAL, encoding="utf-8") as f:
            receipt = f.read()
        page = (PAGE % {"agent": json.dumps("http://127.0.0.1:%d" % self.agent.port),
                        # "</" would end the page's own script element.
                        "receipt": json.dumps(receipt).replace("</", "<\\/")}).encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("content-type", "text/html; charset=utf-8")
                self.send_header("content-length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = _PageServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def dump_dom(self, url):
        r = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                            "--no-first-run", "--no-proxy-server",
                            "--user-data-dir=" + os.path.join(self.tmp.name, "profile"),
                            "--virtual-time-budget=30000", "--dump-dom", url],
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-3000:])
        return r.stdout.decode("utf-8")

    def answer(self, dom, element):
        m = re.search(r'<pre id="%s">(.*?)</pre>' % element, dom, re.S)
        self.assertIsNotNone(m, dom)
        status, _, body = html.unescape(m.group(1)).partition(" ")
        self.assertTrue(status.isdigit(), "%s: %s" % (element, m.group(1)))
        return int(status), json.loads(body)

    def test_cross_origin_print_from_a_page(self):
        page_url = "http://127.0.0.1:%d/till.html" % self.server.server_address[1]
        dom = self.dump_dom(page_url)
        self.assertEqual(self.answer(dom, "status")[1]["msg"], "Kiv打印代理运行中")
        self.assertEqual(self.answer(dom, "printers"), (200, {"data": ["Office"], "success": True}))
        self.assertEqual(self.answer(dom, "print"), (200, {"msg": "ok (spooler)", "success": True}))
        job = self.office.wait_jobs(1)[0]
        self.assertEqual(job.data, expected_stream(escpos(TYPICAL), 2))


if __name__ == "__main__":
    unittest.main()
