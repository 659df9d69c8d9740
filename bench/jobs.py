#!/usr/bin/env python3
"""Job figures: the real agent and a raw queue on a private cupsd with a capture printer
(tests/e2e/cupsbed.py).

  1. POST /print of the typical receipt, one at a time over one keep-alive connection:
     the time to the answer without x-wait (the spooler took it) and with
     "x-wait: completed" (CUPS has handed all of it to the printer), RUNS each.
  2. GET /jobs with 200 jobs in the table: all completed (nothing is asked of the
     spooler), and all waiting on a disabled queue, where a read asks CUPS about each
     job at most once a second: the first read asks all 200, the reads within the
     second after it ask none.

  KIV_BIN_DIR=build/bin RUNS=30 python3 bench/jobs.py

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

RUNS = int(os.environ.get("RUNS", "30"))
QUEUE = "Capture"


def ms(seconds):
    return "%.1f ms" % (seconds * 1000)


def summary(times):
    times = sorted(times)
    return "median %s, p90 %s, fastest %s" % (ms(statistics.median(times)),
                                              ms(times[int(len(times) * 0.9) - 1]), ms(times[0]))


def timed(conn, method, path, body=None, headers=None):
    start = time.perf_counter()
    conn.request(method, path, body=body, headers=headers or {})
    response = conn.getresponse()
    data = response.read()
    return time.perf_counter() - start, response.status, data


def main():
    with open(os.path.join(kiv.FIXTURES, "typical.html"), "rb") as f:
        page = f.read()
    with CupsBed() as bed:
        capture = bed.add_queue(QUEUE)
        with kiv.Agent(env=bed.client_env({})) as agent:
            conn = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=60)
            headers = {"x-printer-name": QUEUE}
            waited = dict(headers, **{"x-wait": "completed"})
            for _ in range(3):  # warm-up: libcups loaded, the scheduler's queue started
                timed(conn, "POST", "/print", page, waited)
            plain, complete = [], []
            for _ in range(RUNS):
                plain.append(timed(conn, "POST", "/print", page, headers)[0])
                bed.wait_idle()
                took, status, body = timed(conn, "POST", "/print", page, waited)
                assert status == 200 and b'"state":"completed"' in body, body
                complete.append(took)
            print("POST /print, typical receipt (%d bytes), %d runs each:" % (len(page), RUNS))
            print("  without x-wait (spooler took it):  " + summary(plain))
            print("  x-wait: completed (printer has it): " + summary(complete))
            print("  captured jobs: %d" % len(capture.wait_jobs(3 + 2 * RUNS)))

            while True:
                _, _, body = timed(conn, "GET", "/jobs")
                if body.count(b'"id"') >= 200:
                    break
                timed(conn, "POST", "/print", page, headers)
            bed.wait_idle()
            reads = [timed(conn, "GET", "/jobs") for _ in range(50)]
            print("GET /jobs, 200 completed jobs (%d bytes): %s" % (len(reads[0][2]), summary([r[0] for r in reads])))

            bed.client("cupsdisable", QUEUE)
            try:
                for _ in range(200):
                    timed(conn, "POST", "/print", page, headers)
                time.sleep(1.1)
                first = timed(conn, "GET", "/jobs")
                assert first[2].count(b'"state":"stopped"') == 200, first[2][:400]
                again = [timed(conn, "GET", "/jobs")[0] for _ in range(10)]
                print("GET /jobs, 200 jobs on a disabled queue: the read that asks CUPS about all 200 %s; "
                      "reads within the next second %s" % (ms(first[0]), summary(again)))
            finally:
                bed.client("cupsenable", QUEUE)
            bed.wait_idle(60)
            conn.close()


if __name__ == "__main__":
    main()
