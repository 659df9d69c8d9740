#!/usr/bin/env bash
# Runs every benchmark once in a short mode (a second or a few iterations each), so that a
# benchmark that breaks fails CI instead of rotting; its figures are not judged.
#   bench/smoke.sh [linux|windows]     (default linux; windows needs the Windows build)
# Uses build/ (KIV_BUILD_DIR to choose another) and build/windows/ for the Windows side.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KIV_BUILD_DIR:-$root/build}
export KIV_BIN_DIR=$build/bin KIV_BENCH_SHORT=1

step() {  # NAME command...
  local start=$SECONDS
  echo "== bench smoke: $1" >&2
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench smoke: $* failed" >&2
    exit 1
  fi
  echo "   ok in $((SECONDS - start)) s" >&2
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
case "${1:-linux}" in
  linux)
    step bench_render env KIV_BUILD_DIR="$build" "$root/bench/render.sh"
    step bench_logo "$build/bin/bench_logo" --benchmark_min_time=0.01
    step bench_preview "$build/bin/bench_preview" --benchmark_min_time=0.01
    step instructions python3 "$root/bench/instructions.py"
    step http_load env DURATION=1 "$root/bench/http_load.sh" "$build"
    step print_load env DURATION=0.3 CLIENTS=1 RUNS=2 LP_LOAD_SECONDS=0.3 "$root/bench/print_load.sh" "$build"
    step preview_vs_print env RUNS=2 python3 "$root/bench/preview_vs_print.py"
    step jobs env RUNS=2 python3 "$root/bench/jobs.py"
    step tray_linux env RUNS=1 /usr/bin/python3 "$root/bench/tray_linux.py"
    ;;
  windows)
    step wine_print env KIV_WIN_BIN_DIR="$build/windows/bin" python3 "$root/bench/wine_print.py" 1
    ;;
  *)
    echo "usage: bench/smoke.sh [linux|windows]" >&2
    exit 2
    ;;
esac
