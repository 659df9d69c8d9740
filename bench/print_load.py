#!/usr/bin/env python3
"""Print load figures: the real agent printing the typical receipt to a raw queue
on a private cupsd with a capture printer (tests/e2e/cupsbed.py).

  1. 16 clients post receipts for DURATION seconds (keep-alive HTTP/1.1); every
     request carries its own order number, so each capture can be matched to
     exactly one request: lost, duplicated and corrupted jobs are counted.
  2. The same bytes straight to the queue with `lp -o raw`, one at a time,
     against the agent one request at a time (p50 of RUNS each); then lp from
     CLIENTS shells at once, to set against the agent's p50 under load.
  3. The agent's peak resident memory (VmHWM) while it prints an 8 MiB page.
  4. Peak resident memory for 64 x 8 MiB pages posted at once, and for 16 PNG
     bombs (6680 x 6680 pixels from a small file) at once, each on a fresh agent.

Run through bench/print_load.sh; figures, not a test.
"""
import http.client
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import agent as kiv  # noqa: E402
from cupsbed import CupsBed, lp_raw  # noqa: E402

DURATION = float(os.environ.get("DURATION", "20"))
CLIENTS = int(os.environ.get("CLIENTS", "16"))
RUNS = int(os.environ.get("RUNS", "50"))
LP_LOAD_SECONDS = float(os.environ.get("LP_LOAD_SECONDS", "10"))
# KIV_BENCH_SHORT=1: a smoke run (scripts/test.sh), the bursts two pages each.
BURST_SCALE = 32 if os.environ.get("KIV_BENCH_SHORT") == "1" else 1
QUEUE = "XP-58"
ORDER = "20260501-0001"
ORDER_FMT = "2026%09d"  # same length as ORDER, so streams differ only there
ORDER_RE = re.compile(rb"No\.2026(\d{9})")
# The spooler's default MaxJobs (500 active jobs) refuses jobs long before one
# capture printer has drained them at this rate; lift it so that every request
# is the agent's to lose.
CUPSD_EXTRA = "MaxJobs 0\nMaxJobsPerPrinter 0"
OK_ANSWER = b'{"msg":"ok (spooler)","success":true}'


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    return v[min(len(v) - 1, max(0, int(round(p / 100.0 * len(v) + 0.5)) - 1))]


def failure_reasons(agent):
    """[(message, count)] of the agent's failure records."""
    counts = {}
    for _, level, _, message in agent.log_records():
        if level.strip() in ("WARN", "ERROR"):
            counts[message] = counts.get(message, 0) + 1
    return sorted(counts.items(), key=lambda kv: -kv[1])


class Client:
    """One keep-alive HTTP/1.1 connection to the agent."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def post(self, body, headers):
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
            try:
                self.conn.request("POST", "/print", body=body, headers=headers)
                r = self.conn.getresponse()
                return r.status, r.read()
            except (ConnectionError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise


def png_bomb_page(side):
    """A receipt whose logo is a white RGBA PNG of SIDE x SIDE pixels, a few dozen KB."""
    import base64
    import struct
    import zlib
    row = b"\x00" + b"\xff" * (side * 4)
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", data) + chunk(b"IEND", b""))
    return ('<div class="rp-logo"><img src="data:image/png;base64,%s"></div><p>bomb</p>'
            % base64.b64encode(png).decode()).encode()


def main():
    with open(os.path.join(kiv.FIXTURES, "typical.html"), encoding="utf-8") as f:
        template = f.read()
    assert template.count(ORDER) >= 2, "fixture lost its order number"
    tmp = tempfile.mkdtemp(prefix="kiv-print-bench-")
    typical_path = os.path.join(tmp, "typical.html")
    with open(typical_path, "w", encoding="utf-8") as f:
        f.write(template)
    base = kiv.escpos(typical_path)
    # The stream of order n is the base stream with its number replaced; check it.
    for n in (7, 987654321):
        p = os.path.join(tmp, "check-%d.html" % n)
        with open(p, "w", encoding="utf-8") as f:
            f.write(template.replace(ORDER, ORDER_FMT % n))
        assert kiv.escpos(p) == base.replace(ORDER.encode(), (ORDER_FMT % n).encode()), n

    def page(n):
        return template.replace(ORDER, ORDER_FMT % n).encode("utf-8")

    def stream(n):
        return base.replace(ORDER.encode(), (ORDER_FMT % n).encode())

    with CupsBed(extra_conf=CUPSD_EXTRA) as bed:
        cap = bed.add_queue(QUEUE, default=True)
        with kiv.Agent(env=bed.client_env({})) as agent:
            headers = {"content-type": "text/html; charset=utf-8", "x-printer-name": QUEUE}
            # Warm-up: one print, so the first measured one pays no first-use costs.
            status, body = Client(agent.port).post(page(0), headers)
            assert status == 200 and b'"success":true' in body, body
            cap.wait_jobs(1)
            bed.wait_idle()
            cap.clear()
            idle = agent.memory_kib()

            # ---- 1. CLIENTS concurrent clients for DURATION seconds ----------
            lock = threading.Lock()
            counter = [0]
            ok, failed, latencies = [], [], []
            stop_at = time.monotonic() + DURATION

            def worker():
                client = Client(agent.port)
                while time.monotonic() < stop_at:
                    with lock:
                        counter[0] += 1
                        n = counter[0]
                    t0 = time.perf_counter()
                    try:
                        status, body = client.post(page(n), headers)
                        good = status == 200 and body == OK_ANSWER
                    except Exception as e:  # noqa: BLE001 - an error is a figure here
                        status, body, good = 0, repr(e).encode(), False
                    dt = time.perf_counter() - t0
                    with lock:
                        (ok if good else failed).append((n, status, body))
                        latencies.append(dt)

            threads = [threading.Thread(target=worker) for _ in range(CLIENTS)]
            t_start = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            elapsed = time.monotonic() - t_start
            load_mem = agent.memory_kib()

            # Every success must reach the printer once, intact; nothing else may.
            t_drain = time.monotonic()
            try:
                cap.wait_jobs(len(ok), timeout=600)
            except AssertionError as e:
                print("WARNING:", e)
            bed.wait_idle(600)
            drain = time.monotonic() - t_drain
            load_reasons = failure_reasons(agent)
            time.sleep(0.5)
            jobs = cap.jobs()
            seen = {}
            corrupt = 0
            for job in jobs:
                m = ORDER_RE.search(job.data)
                n = int(m.group(1)) if m else -1
                if n < 0 or job.data != stream(n):
                    corrupt += 1
                    continue
                seen[n] = seen.get(n, 0) + 1
            wanted = {n for n, _, _ in ok}
            lost = len(wanted - set(seen))
            duplicated = sum(c - 1 for c in seen.values())
            unexpected = len(set(seen) - wanted)

            # ---- 2. one at a time: the agent, then lp -o raw -----------------
            client = Client(agent.port)
            agent_seq = []
            for i in range(RUNS):
                t0 = time.perf_counter()
                status, body = client.post(page(0), headers)
                agent_seq.append(time.perf_counter() - t0)
                assert status == 200 and b'"success":true' in body, body
            raw_path = os.path.join(tmp, "receipt.bin")
            with open(raw_path, "wb") as f:
                f.write(base)
            lp_times = []
            for i in range(RUNS):
                t0 = time.perf_counter()
                lp_raw(bed, QUEUE, raw_path)
                lp_times.append(time.perf_counter() - t0)
            bed.wait_idle(120)

            # ---- 2b. lp -o raw from CLIENTS shells at once, as loaded as the agent was
            lp_load, lp_errors = [], []
            lp_stop = time.monotonic() + LP_LOAD_SECONDS

            def lp_worker():
                while time.monotonic() < lp_stop:
                    t0 = time.perf_counter()
                    try:
                        lp_raw(bed, QUEUE, raw_path)
                    except Exception as e:  # noqa: BLE001 - an error is a figure here
                        lp_errors.append(repr(e))
                        continue
                    with lock:
                        lp_load.append(time.perf_counter() - t0)

            threads = [threading.Thread(target=lp_worker) for _ in range(CLIENTS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            bed.wait_idle(600)

        # ---- 3. peak memory with an 8 MiB page, on a fresh agent -------------
        row = "<tr><td>商品 %06d 鲜果拼盘</td><td>&yen;%02d.00</td></tr>\n"
        row_len = len((row % (0, 0)).encode("utf-8"))
        head, tail = template.encode("utf-8").split(b"</tbody>", 1)
        count = (kiv.BODY_LIMIT - len(head) - len(tail) - 8) // row_len
        rows = "".join(row % (i, i % 97) for i in range(count)).encode("utf-8")
        big = head + rows + b"</tbody>" + tail
        big = big.replace(b"</body>", b"\n" * (kiv.BODY_LIMIT - len(big)) + b"</body>", 1)
        assert len(big) == kiv.BODY_LIMIT, len(big)
        cap.clear()
        with kiv.Agent(env=bed.client_env({})) as fresh:
            before = fresh.memory_kib()
            t0 = time.perf_counter()
            _, big_answer = Client(fresh.port).post(big, headers)
            big_time = time.perf_counter() - t0
            after = fresh.memory_kib()
            big_reasons = failure_reasons(fresh)
            try:
                big_job = cap.wait_jobs(1, timeout=120)[0].data
            except AssertionError:
                big_job = b""

        # ---- 4. bursts: 64 x 8 MiB pages, 16 PNG bombs, each on a fresh agent ---
        bursts = {}
        bomb_page = png_bomb_page(6680)
        for label, body, count in (("64 x 8 MiB pages", big, 64 // BURST_SCALE),
                                   ("16 PNG bombs", bomb_page, max(1, 16 // BURST_SCALE))):
            with kiv.Agent(env=bed.client_env({})) as fresh:
                answers = []

                def burst_worker():
                    try:
                        answers.append(Client(fresh.port).post(body, headers)[0])
                    except Exception as e:  # noqa: BLE001 - an error is a figure here
                        answers.append(repr(e))
                threads = [threading.Thread(target=burst_worker) for _ in range(count)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                peak = fresh.memory_kib()
                time.sleep(1.0)
                settled = fresh.memory_kib()
                bursts[label] = (peak["VmHWM"], settled["VmRSS"], answers, len(body))
            bed.wait_idle(600)

    mib = lambda kib: kib / 1024.0  # noqa: E731
    ms = lambda s: s * 1000.0  # noqa: E731
    p50 = percentile(latencies, 50)
    lp50 = statistics.median(lp_times)
    seq50 = statistics.median(agent_seq)
    print("receipt: %d bytes of HTML, %d bytes of ESC/POS per copy" % (len(page(0)), len(base)))
    print("load: %d clients, %.1f s, keep-alive HTTP/1.1, queue %s on a private cupsd"
          % (CLIENTS, elapsed, QUEUE))
    print("  requests %d, ok %d, errors %d, %.1f requests/s"
          % (len(latencies), len(ok), len(failed), len(latencies) / elapsed))
    print("  latency p50 %.1f ms, p99 %.1f ms, max %.1f ms"
          % (ms(p50), ms(percentile(latencies, 99)), ms(max(latencies))))
    print("  capture printer: %d jobs, the last %.1f s after the load; lost %d, duplicated %d, "
          "corrupt %d, not asked for %d" % (len(jobs), drain, lost, duplicated, corrupt, unexpected))
    for reason, count in load_reasons:
        print("  agent log: %d x %s" % (count, reason))
    for n, status, answer in failed[:5]:
        print("  failed request %d: %s %s" % (n, status, answer[:200].decode("utf-8", "replace")))
    print("one at a time (%d runs): agent p50 %.1f ms; lp -o raw p50 %.1f ms; ratio %.2f"
          % (RUNS, ms(seq50), ms(lp50), seq50 / lp50))
    lp_load50 = statistics.median(lp_load) if lp_load else float("nan")
    print("%d at once: agent p50 %.1f ms; lp -o raw p50 %.1f ms (%d runs in %.0f s, %d errors); ratio %.2f"
          % (CLIENTS, ms(p50), ms(lp_load50), len(lp_load), LP_LOAD_SECONDS, len(lp_errors),
             p50 / lp_load50))
    print("agent under load against lp one at a time: ratio %.2f" % (p50 / lp50))
    print("agent memory: VmRSS after one warm-up print %.1f MiB; after the load VmRSS %.1f MiB, "
          "VmHWM %.1f MiB"
          % (mib(idle["VmRSS"]), mib(load_mem["VmRSS"]), mib(load_mem["VmHWM"])))
    print("8 MiB page (%d bytes): answer %s in %.2f s, job %d bytes; VmHWM %.1f MiB before, %.1f MiB after"
          % (len(big), big_answer.decode("utf-8", "replace"), big_time, len(big_job),
             mib(before["VmHWM"]), mib(after["VmHWM"])))
    for reason, count in big_reasons:
        print("  agent log: %d x %s" % (count, reason))

    for label, (hwm, rss, answers, size) in bursts.items():
        statuses = {}
        for a in answers:
            statuses[a] = statuses.get(a, 0) + 1
        print("%s (%d bytes each): VmHWM %.1f MiB, VmRSS %.1f MiB a second later; answers %s"
              % (label, size, mib(hwm), mib(rss), statuses))

    def goal(ok_):
        return "met" if ok_ else "MISSED"
    intact = (not failed and not load_reasons and big_answer == OK_ANSWER
              and lost == duplicated == corrupt == unexpected == 0)
    print("goals: no error, nothing lost or duplicated: %s; p50 within 1.5x lp (one at a time): %s, "
          "(%d at once): %s; peak RSS with 8 MiB page < 100 MiB: %s"
          % (goal(intact), goal(seq50 <= 1.5 * lp50), CLIENTS, goal(p50 <= 1.5 * lp_load50),
             goal(after["VmHWM"] < 100 * 1024)))
    print("goals: peak RSS for 64 x 8 MiB pages < 600 MiB: %s; for 16 PNG bombs < 700 MiB: %s"
          % (goal(bursts["64 x 8 MiB pages"][0] < 600 * 1024), goal(bursts["16 PNG bombs"][0] < 700 * 1024)))
    subprocess.run(["rm", "-rf", tmp])
    return 0


if __name__ == "__main__":
    sys.exit(main())
