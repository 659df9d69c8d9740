#!/usr/bin/env bash
# Render benchmark (figures, not a test): bench_render over the receipt pages, with the
# reader's acceleration layer and without it (RE2 alone), and in the same run the npm package
# html-to-text on the typical page; then peak memory of kiv-escpos on the 8 MiB pages. Prints
# the figures and how they stand against the goals. KIV_RENDER_FILTER passes a
# --benchmark_filter to bench_render (say "_re2/" for the runs without the layer only).
# Uses build/ (KIV_BUILD_DIR to choose another); installs html-to-text into bench/ with npm.
# KIV_BENCH_SHORT=1: a smoke run (one short repetition, rounds of 50 ms), figures not meant to be read.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KIV_BUILD_DIR:-$root/build}
bench="$build/bin/bench_render"
cli="$build/bin/kiv-escpos"
if [[ ! -x "$bench" || ! -x "$cli" ]]; then
  if [[ -f "$build/CMakeCache.txt" ]]; then
    cmake --build "$build" --target bench_render kiv-escpos
  else
    "$root/scripts/build.sh"
  fi
fi
if [[ ! -f "$root/bench/node_modules/html-to-text/package.json" ]]; then
  (cd "$root/bench" && npm install --no-audit --no-fund --silent)
fi

repetitions=7 round_ns=1000000000n min_time=()
if [[ "${KIV_BENCH_SHORT:-}" == 1 ]]; then repetitions=1 round_ns=50000000n min_time=(--benchmark_min_time=0.01); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# html-to-text: microseconds per conversion of a page, the fastest of five rounds of ~1 s.
html_to_text() {
  NODE_PATH="$root/bench/node_modules" node -e '
    const { convert } = require("html-to-text");
    const page = require("fs").readFileSync(process.argv[1], "utf8");
    for (let i = 0; i < 500; i++) convert(page);
    const rounds = [];
    for (let r = 0; r < 5; r++) {
      let n = 0; const t0 = process.hrtime.bigint(); let t = t0;
      while (t - t0 < '"$round_ns"') { for (let i = 0; i < 50; i++) convert(page); n += 50; t = process.hrtime.bigint(); }
      rounds.push(Number(t - t0) / n / 1000);
    }
    rounds.sort((a, b) => a - b);
    console.log(rounds[0].toFixed(1));
  ' "$1"
}

echo "== html-to-text $(node -p 'require(process.argv[1]).version' "$root/bench/node_modules/html-to-text/package.json") on the typical page"
htt_before=$(html_to_text "$root/bench/fixtures/typical_no_logo.html")
echo "== bench_render"
"$bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true "${min_time[@]}" \
  ${KIV_RENDER_FILTER:+--benchmark_filter="$KIV_RENDER_FILTER"} \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$work/render.json" --benchmark_out_format=json | grep -E '_median|^Benchmark|^-+$'
htt_after=$(html_to_text "$root/bench/fixtures/typical_no_logo.html")
htt_logo=$(html_to_text "$root/bench/fixtures/typical.html")

echo "== peak memory of kiv-escpos (one run per page)"
for page in 8MiB hostile_unclosed_head hostile_logo_without_image hostile_tr_openers hostile_lt; do
  "$bench" --write-page "$page" "$work/$page.html"
  python3 - "$cli" "$work/$page.html" "$page" >>"$work/memory.txt" <<'PY'
import os, resource, subprocess, sys
cli, path, name = sys.argv[1:]
with open(path, "rb") as page, open(os.devnull, "wb") as out:
    subprocess.run([cli, path], stdout=out, check=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
print(f"{name} {os.path.getsize(path)} {peak}")
PY
done

node - "$work/render.json" "$work/memory.txt" "$htt_before" "$htt_after" "$htt_logo" <<'JS'
const fs = require("fs");
const [json, memory, before, after, withLogo] = process.argv.slice(2);
// The machine is shared: of the repetitions of each benchmark the fastest is the figure
// least disturbed by other work (the medians are printed above).
const runs = JSON.parse(fs.readFileSync(json, "utf8")).benchmarks.filter((b) => b.run_type === "iteration");
const us = (name) => {
  const times = runs.filter((r) => r.run_name === name)
    .map((b) => b.real_time * { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit]);
  return times.length > 0 ? Math.min(...times) : NaN;
};
const htt = Math.min(Number(before), Number(after));
const goal = (ok) => (ok ? "met" : "MISSED");
const line = (text) => console.log(text);
line("");
line("== figures (fastest repetition of each)");
const noLogo = us("render/typical_no_logo");
line(`parse+encode, typical page without logo: ${noLogo.toFixed(1)} us; html-to-text: ${htt.toFixed(1)} us ` +
     `(fastest of ${before} before and ${after} after) -> ${(htt / noLogo).toFixed(1)}x faster (goal 10x: ${goal(htt / noLogo >= 10)})`);
line(`parse+encode, typical page with logo: ${us("render/typical").toFixed(1)} us; html-to-text: ${withLogo} us`);
// The reader's acceleration layer against RE2 alone (Matching::Re2Only), same pages.
const layer = (name, unit, scale) => {
  const fast = us(name) / scale, plain = us(name.replace("/", "_re2/")) / scale;
  line(`${name}: ${fast.toFixed(1)} ${unit} with the acceleration layer, ${plain.toFixed(1)} ${unit} with RE2 alone ` +
       `-> ${(plain / fast).toFixed(1)}x`);
};
line("");
line("== the acceleration layer");
layer("render/typical_no_logo", "us", 1);
layer("render/typical", "us", 1);
layer("parse/typical_no_logo", "us", 1);
layer("render/8MiB", "ms", 1e3);
line("");
const perMiB1 = us("render/1MiB") / 1e3;
const perMiB8 = us("render/8MiB") / 8e3;
line(`time per MiB: ${perMiB1.toFixed(1)} ms at 1 MiB, ${perMiB8.toFixed(1)} ms at 8 MiB -> ` +
     `${(perMiB8 / perMiB1).toFixed(2)}x (goal at most 1.3x: ${goal(perMiB8 / perMiB1 <= 1.3)})`);
const plain8 = us("render/8MiB");
for (const name of ["hostile_unclosed_head", "hostile_logo_without_image", "hostile_tr_openers", "hostile_lt"]) {
  const ratio = us(`render/${name}`) / plain8;
  line(`${name}: ${(us(`render/${name}`) / 1e3).toFixed(0)} ms, ${ratio.toFixed(2)}x the plain 8 MiB page ` +
       `(goal within 3x: ${goal(ratio <= 3)})`);
}
for (const row of fs.readFileSync(memory, "utf8").trim().split("\n")) {
  const [name, size, peak] = row.split(" ");
  const ratio = Number(peak) / Number(size);
  line(`peak memory, kiv-escpos on ${name}: ${(Number(peak) / 1048576).toFixed(1)} MiB, ${ratio.toFixed(1)}x the page ` +
       `(goal under 10x: ${goal(ratio < 10)})`);
}
JS
