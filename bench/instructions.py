#!/usr/bin/env python3
"""Render and preview cost in instructions: kiv-escpos run whole under callgrind (instructions
do not depend on the machine's load) on the typical page, on 1 MiB of receipts (the typical
page's body repeated inside one page) and with --png on the typical page, split into stages by
the inclusive cost of the functions that do each; then, side by side in this run, html-to-text
(npm, on node, in process) against kiv-escpos (whole process) on the 1 MiB page, and the real
agent's POST /preview against GET / (medians over one keep-alive connection).

  KIV_BIN_DIR=build/bin python3 bench/instructions.py
  KIV_BENCH_SHORT=1 ...      a smoke run of a few seconds (figures not meant to be read)

Figures, not a test: the goals are printed beside them, nothing fails on a missed goal.
Needs valgrind (callgrind_annotate); html-to-text is installed into bench/ with npm when absent
(KIV_NO_NPM=1 leaves that comparison out).
"""
import http.client
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import agent as kiv  # noqa: E402

SHORT = os.environ.get("KIV_BENCH_SHORT") == "1"
BIN_DIR = kiv.BIN_DIR
ESCPOS = kiv.ESCPOS_BIN
FIXTURES = os.path.join(HERE, "fixtures")
MIB = 1 << 20

# (stage, how its figure is taken from the profile); see stage_costs.
STAGES = ["process start", "compiling patterns", "UTF-8 validation", "sub-title and centred paragraphs",
          "rows and cells", "the other passes", "control-character scan", "ESC/POS lines and GBK", "logo", "QR block"]
PREVIEW_STAGES = ["drawing", "PNG (deflate)"]


def megabyte_page():
    """The typical page (without its logo) with its body repeated up to 1 MiB."""
    with open(os.path.join(FIXTURES, "typical_no_logo.html"), "rb") as f:
        page = f.read()
    start = page.index(b"<body>") + len(b"<body>")
    end = page.index(b"</body>")
    body = page[start:end]
    copies = -(-(MIB - len(page) + len(body)) // len(body))
    return page[:start] + body * copies + page[end:]


def callgrind(args, work, name):
    out = os.path.join(work, "callgrind." + name)
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + args,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                          capture_output=True, text=True, check=True).stdout
    tree = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", "--threshold=100", out],
                          capture_output=True, text=True, check=True).stdout
    return Profile(text, tree)


class Profile:
    """Inclusive instruction counts by function, read from callgrind_annotate."""

    LINE = re.compile(r"^\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$")

    def __init__(self, flat, tree):
        self.total = 0
        self.functions = []
        for line in flat.splitlines():
            m = self.LINE.match(line)
            if not m:
                continue
            cost = int(m.group(1).replace(",", ""))
            if "PROGRAM TOTALS" in m.group(2):
                self.total = cost
            else:
                self.functions.append((cost, m.group(2)))
        self.tree = tree

    def cost(self, needle, source=None):
        """The largest inclusive cost of a function whose name holds `needle` (in `source`),
        None when the profile has none (an older build without that function)."""
        found = [c for c, name in self.functions if needle in name and (source is None or source in name)]
        return max(found) if found else None

    def cost_from(self, needle, caller):
        """What the function `needle` costs when called from `caller` (callgrind's caller tree)."""
        total, block = 0, []
        for line in self.tree.splitlines() + [""]:
            if line.strip():
                block.append(line)
                continue
            target = [l for l in block if "*  " in l and needle in l]
            if target:
                for l in block:
                    m = re.match(r"^\s*([\d,]+) \([ \d.]+%\)\s+<\s+(.*)$", l)
                    if m and caller in m.group(2):
                        total += int(m.group(1).replace(",", ""))
            block = []
        return total


def stage_costs(p):
    """The issue's stages from one profile of kiv-escpos (None where the build lacks the function)."""
    get = lambda needle, source=None: p.cost(needle, source) or 0  # noqa: E731
    main = get("main.cpp:main")
    compiling = get("compile_pattern(") + get("Pattern::engine() const")
    utf8 = get("first_utf8_error(")
    paragraphs = p.cost("mark_paragraphs(")
    rows = p.cost("replace_rows(")
    parse = get("parse_receipt_html_within(")
    utf8_in_parse = p.cost_from("first_utf8_error(", "parse_receipt_html_within(")
    control = p.cost("has_removed_control(")
    logo = get("build_logo_block(")
    qr = get("build_qr_block(")
    encode = get("encode_receipt(")
    other = parse - compiling - utf8_in_parse - (paragraphs or 0) - (rows or 0)
    lines = encode - (control or 0) - logo - qr
    return {"process start": p.total - main, "compiling patterns": compiling, "UTF-8 validation": utf8,
            "sub-title and centred paragraphs": paragraphs, "rows and cells": rows, "the other passes": other,
            "control-character scan": control, "ESC/POS lines and GBK": lines, "logo": logo, "QR block": qr,
            "whole process": p.total}


def preview_costs(p):
    return {"drawing": p.cost("draw_stream(") or 0, "PNG (deflate)": p.cost("encode_png(") or 0,
            "whole process": p.total}


def m(value):
    return "-" if value is None else "%.2f" % (value / 1e6)


def html_to_text_ms(page_path):
    """html-to-text converting the page in process: the fastest of a few rounds after a warm-up."""
    module = os.path.join(HERE, "node_modules", "html-to-text", "package.json")
    if not os.path.exists(module):
        if os.environ.get("KIV_NO_NPM") == "1":
            return None, None
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--silent"], cwd=HERE, check=True)
    rounds = 1 if SHORT else 5
    script = r"""
      const { convert } = require("html-to-text");
      const page = require("fs").readFileSync(process.argv[1], "utf8");
      convert(page);
      let best = Infinity;
      for (let r = 0; r < Number(process.argv[2]); r++) {
        const t0 = process.hrtime.bigint(); convert(page);
        best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
      }
      console.log(best.toFixed(1), (process.memoryUsage().rss / 1048576).toFixed(1),
                  require(process.argv[3]).version);
    """
    out = subprocess.run(["node", "-e", script, page_path, str(rounds), module], capture_output=True, text=True,
                         check=True, env=dict(os.environ, NODE_PATH=os.path.join(HERE, "node_modules"))).stdout.split()
    return float(out[0]), (float(out[1]), out[2])


def escpos_process_ms(page_path):
    """kiv-escpos on the page as a whole process: the fastest of a few runs, and its peak memory
    as /usr/bin/time reports it (a child of this Python would count Python's own pages)."""
    times = []
    for _ in range(1 if SHORT else 7):
        start = time.perf_counter()
        subprocess.run([ESCPOS, page_path], stdout=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
    peak = None
    if os.access("/usr/bin/time", os.X_OK):
        r = subprocess.run(["/usr/bin/time", "-f", "%M", ESCPOS, page_path], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
        peak = int(r.stderr.strip().splitlines()[-1]) / 1024
    return min(times), peak


def route_medians():
    """Medians of POST /preview (typical page) and GET / over one keep-alive connection."""
    with open(os.path.join(FIXTURES, "typical.html"), "rb") as f:
        page = f.read()
    runs = 10 if SHORT else 200
    with kiv.Agent() as agent:
        conn = http.client.HTTPConnection("127.0.0.1", agent.port, timeout=60)

        def timed(method, path, body=None):
            start = time.perf_counter()
            conn.request(method, path, body)
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                raise RuntimeError("%s %s answered %d" % (method, path, r.status))
            return (time.perf_counter() - start) * 1000

        preview, status = [], []
        for _ in range(runs):  # interleaved, so that both see the same machine
            preview.append(timed("POST", "/preview", page))
            status.append(timed("GET", "/"))
    return statistics.median(preview), statistics.median(status)


def goal(ok):
    return "met" if ok else "MISSED"


def main():
    for tool in ("valgrind", "callgrind_annotate"):
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            sys.exit("instructions.py: %s is needed" % tool)
    with tempfile.TemporaryDirectory(prefix="kiv-instructions-") as work:
        typical = os.path.join(FIXTURES, "typical.html")
        big = os.path.join(work, "1MiB.html")
        page = megabyte_page()
        if SHORT:  # a smoke run: a small page stands in for the megabyte under callgrind
            page = page[: 64 << 10]
        with open(big, "wb") as f:
            f.write(page)
        profiles = {"typical": callgrind([ESCPOS, typical], work, "typical"),
                    "1 MiB": callgrind([ESCPOS, big], work, "big")}
        png = callgrind([ESCPOS, "--png", os.path.join(work, "typical.png"), typical], work, "png")
        stages = {name: stage_costs(p) for name, p in profiles.items()}

        print("== kiv-escpos under callgrind (%s), M instructions, whole process" % BIN_DIR)
        print("%-34s %12s %22s" % ("stage", "typical", "1 MiB (%d bytes)" % len(page)))
        for stage in STAGES + ["whole process"]:
            share = stages["1 MiB"][stage]
            pct = "" if share is None else " (%.1f%%)" % (100.0 * share / stages["1 MiB"]["whole process"])
            print("%-34s %12s %22s" % (stage, m(stages["typical"][stage]), m(share) + pct))
        preview = preview_costs(png)
        print("\n== kiv-escpos --png of the typical page, M instructions")
        for stage in PREVIEW_STAGES + ["whole process"]:
            print("%-34s %12s" % (stage, m(preview[stage])))

        htt_ms, htt_info = html_to_text_ms(big)
        ours_ms, ours_peak = escpos_process_ms(big)
        print("\n== the 1 MiB page side by side in this run")
        print("kiv-escpos, whole process: %.1f ms, peak %s MiB" %
              (ours_ms, "-" if ours_peak is None else "%.1f" % ours_peak))
        if htt_ms is not None:
            print("html-to-text %s on node, in process: %.1f ms (node's resident memory %.1f MiB) -> kiv-escpos "
                  "%.1fx faster" % (htt_info[1], htt_ms, htt_info[0], htt_ms / ours_ms))
        preview_ms, status_ms = route_medians()
        print("\n== the agent, medians over one keep-alive connection")
        print("POST /preview (typical page): %.2f ms; GET /: %.3f ms -> %.1fx" %
              (preview_ms, status_ms, preview_ms / status_ms))

        if not SHORT:
            print("\n== goals")
            whole = lambda name: stages[name]["whole process"]  # noqa: E731
            print("1 MiB at most 60 M: %.1f M, %s" % (whole("1 MiB") / 1e6, goal(whole("1 MiB") <= 60e6)))
            print("typical at most 8 M: %.1f M, %s" % (whole("typical") / 1e6, goal(whole("typical") <= 8e6)))
            print("--png at most 25 M: %.1f M, %s" % (png.total / 1e6, goal(png.total <= 25e6)))
            print("POST /preview at most 2 ms and 10x GET /: %.2f ms, %.1fx, %s" %
                  (preview_ms, preview_ms / status_ms, goal(preview_ms <= 2 and preview_ms <= 10 * status_ms)))


if __name__ == "__main__":
    main()
