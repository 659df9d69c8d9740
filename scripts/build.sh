#!/usr/bin/env bash
# Configures and builds (Release with debug info) the agent, its tools, tests and benchmarks
# into build/; with --run only the agent and its tools, into build/run/ (no test packages needed).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "${1:-}" in
  --run) build="$root/build/run" options=(-DKIV_TESTS=OFF -DKIV_BENCH=OFF) ;;
  "") build="$root/build" options=(-DKIV_TESTS=ON -DKIV_BENCH=ON) ;;
  *) echo "usage: scripts/build.sh [--run]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
ninja -C "$build"
