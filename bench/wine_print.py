#!/usr/bin/env python3
"""Windows printing under wine, as on a Chinese Windows: child processes per request and the
median time of a print, with the spooler in the agent's own process against
KIV_DIRECT_SPOOLER=0 (the PowerShell chain through the stand-in powershell.exe). Figures, not
a test.

    KIV_WIN_BIN_DIR=build/windows/bin python3 bench/wine_print.py [PRINTS]

wine prints to a private cupsd whose queues (XP-58, 小票机 the default, Office-Fax) capture
the bytes. A real PowerShell start costs about a second on a till and Add-Type more; the
stand-in costs one wine process start, so the chain's figure here is a floor.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "wine"))

from winenv import BIN_DIR, CHINESE, REPO, WineEnv  # noqa: E402  (first: the Linux tests' helpers)
from agent import curl  # noqa: E402
from cupsbed import CupsBed  # noqa: E402

PAGE = os.path.join(REPO, "tests", "fixtures", "receipts", "typical.html")
QUEUES = ("XP-58", "小票机", "Office-Fax")
DEFAULT = "小票机"


def calls(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return f.read().count(b"\x1e\n")


def measure(env, bed, mode, prints):
    calls_file = os.path.join(env.dir, "calls-%s.bin" % mode)
    extra = {"KIV_FAKE_LOG": env.winepath(calls_file), "KIV_FAKE_PRINTERS": "|".join(QUEUES),
             "KIV_FAKE_DEFAULT": DEFAULT}
    if mode == "chain":
        extra["KIV_DIRECT_SPOOLER"] = "0"
    children = {}
    times = {}
    with env.agent(env=extra) as agent:
        requests = {
            "/printers": lambda: curl(agent.url("/printers")).json()["success"],
            "automatic choice": lambda: curl(agent.url("/print"), "-X", "POST", "--data-binary", "@" + PAGE)
            .json()["success"],
            "named printer": lambda: curl(agent.url("/print"), "-X", "POST", "--data-binary", "@" + PAGE,
                                          "-H", "x-printer-name: XP-58").json()["success"],
        }
        for what, request in requests.items():
            request()  # warm: the first request of a kind loads its DLLs
            before = calls(calls_file)
            took = []
            for _ in range(prints):
                started = time.monotonic()
                if not request():
                    raise RuntimeError("%s failed in mode %s:\n%s" % (what, mode, agent.log()[-2000:]))
                took.append(time.monotonic() - started)
            children[what] = (calls(calls_file) - before) / prints
            times[what] = statistics.median(took)
    bed.wait_idle()
    return children, times


def main():
    prints = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    with CupsBed() as bed:
        for name in QUEUES:
            bed.add_queue(name, default=(name == DEFAULT))
        with WineEnv() as env:
            env.environ.update(bed.client_env({}))
            env.environ.update(CHINESE)
            env.environ["WINEPATH"] = env.winepath(os.path.join(BIN_DIR, "fakes"))
            results = {mode: measure(env, bed, mode, prints) for mode in ("in process", "chain")}
    print("agent: %s, %d requests of each kind after one warm-up" % (BIN_DIR, prints))
    print("%-18s %24s %24s" % ("", "in process", "KIV_DIRECT_SPOOLER=0"))
    for what in ("automatic choice", "named printer", "/printers"):
        cells = ["%5.1f children %7.1f ms" % (results[m][0][what], results[m][1][what] * 1000)
                 for m in ("in process", "chain")]
        print("%-18s %24s %24s" % (what, *cells))


if __name__ == "__main__":
    main()
