#!/usr/bin/env python3
"""Preview against print: the real agent answering POST /preview and POST /print of the
same page, one request at a time over one keep-alive HTTP/1.1 connection; /print goes to
a raw queue of a private cupsd with a capture printer (tests/e2e/cupsbed.py). Prints the
median and the fastest of RUNS requests each, for the typical page, the page without its
logo, and an 8 MiB page made by repeating the typical one.

  KIV_BIN_DIR=build/bin RUNS=50 python3 bench/preview_vs_print.py

Figures, not a test.
"""
import http.client
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import agent as kiv  # noqa: E402
from cupsbed import CupsBed  # noqa: E402

RUNS = int(os.environ.get("RUNS", "50"))
QUEUE = "Capture"


def pages():
    with open(os.path.join(HERE, "fixtures", "typical.html"), "rb") as f:
        typical = f.read()
    with open(os.path.join(HERE, "fixtures", "typical_no_logo.html"), "rb") as f:
        no_logo = f.read()
    big = typical * ((8 << 20) // len(typical))
    return [("typical", typical, RUNS), ("typical_no_logo", no_logo, RUNS), ("8MiB", big, max(5, RUNS // 10))]


def timed(conn, path, body, headers):
    start = time.perf_counter()
    conn.request("POST", path, body, headers)
    r = conn.getresponse()
    data = r.read()
    elapsed = time.perf_counter() - start
    if r.status != 200:
        raise RuntimeError("%s answered %d: %r" % (path, r.status, data[:200]))
    return elapsed, r.getheader("content-type"), len(data)


def main():
    with CupsBed() as bed:
        capture = bed.set_queues([QUEUE])[QUEUE]
        with kiv.Agent(env=bed.client_env({})) as agent:
            conn = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=300)
            print("%-16s %-9s %10s %10s  %s" % ("page", "route", "median ms", "fastest ms", "answer"))
            for name, body, runs in pages():
                for path in ("/preview", "/print"):
                    times = []
                    for _ in range(runs):
                        elapsed, ctype, size = timed(conn, path, body, {"x-printer-name": QUEUE})
                        times.append(elapsed * 1000)
                    if path == "/print":
                        capture.wait_jobs(runs, timeout=300)
                        bed.wait_idle(timeout=300)
                        capture.clear()
                    print("%-16s %-9s %10.1f %10.1f  %s, %d bytes" % (name, path, statistics.median(times),
                                                                     min(times), ctype, size))


if __name__ == "__main__":
    main()
