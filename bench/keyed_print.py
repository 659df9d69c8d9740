#!/usr/bin/env python3
"""What the key file's flushes cost a keyed print: the typical receipt posted with a fresh
Idempotency-Key each time, one request at a time, to two agents on one private cupsd in the
same run, taken in turn: the agent built here (the dispatch and its outcome each flushed to the
disk before the print goes on, the answer written after) and another build given as KIV_BASE_BIN_DIR
(e.g. one of an earlier commit). Unkeyed prints of both for scale. Figures, not a test.

  KIV_BASE_BIN_DIR=/path/to/other/build/bin python3 bench/keyed_print.py
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import agent as kiv  # noqa: E402
from cupsbed import CupsBed  # noqa: E402

RUNS = int(os.environ.get("RUNS", "200"))
PAGE = os.path.join(kiv.FIXTURES, "typical.html")


def timed_print(agent, *headers):
    args = ["--data-binary", "@" + PAGE, "-H", "x-printer-name: XP-58"]
    for h in headers:
        args += ["-H", h]
    started = time.perf_counter()
    r = kiv.curl(agent.url("/print"), *args)
    elapsed = time.perf_counter() - started
    assert r.json()["success"], r.body
    return elapsed * 1000.0


def main():
    base_dir = os.environ.get("KIV_BASE_BIN_DIR")
    if not base_dir:
        sys.exit("KIV_BASE_BIN_DIR must name the other build's bin folder")
    with CupsBed() as bed:
        bed.add_queue("XP-58")
        agents = {}
        for name, folder in (("this build", kiv.BIN_DIR), ("base build", base_dir)):
            kiv.AGENT_BIN = os.path.join(folder, "kiv-print-agent")
            agents[name] = kiv.Agent(env=bed.client_env({}))
        try:
            times = {(name, keyed): [] for name in agents for keyed in (True, False)}
            for i in range(RUNS):
                for name, agent in agents.items():
                    times[(name, True)].append(timed_print(agent, "Idempotency-Key: bench-%d" % i))
                    times[(name, False)].append(timed_print(agent))
                if i % 50 == 49:
                    bed.wait_idle(120)
            print("%d prints each, one at a time, alternating (ms):" % RUNS)
            for (name, keyed), values in times.items():
                values.sort()
                print("  %-10s %-8s p50 %6.2f  p90 %6.2f" % (name, "keyed" if keyed else "unkeyed",
                                                             statistics.median(values),
                                                             values[int(len(values) * 0.9)]))
        finally:
            for agent in agents.values():
                agent.stop()


if __name__ == "__main__":
    main()
