#!/usr/bin/env bash
# Builds the agent alone under AddressSanitizer in build-asan/ and runs the end-to-end tests of
# connections closed as their timers fire against it (tests/e2e/test_timer_races.py), seeded:
# KIV_RACE_SEED (default 1) and KIV_RACE_ROUNDS (default 800). KIV_BUILD_JOBS caps the build's
# parallel jobs (default: every processor). Exits non-zero on a report.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
cmake -S "$root" -B "$build" -G Ninja -DKIV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build "$build" --target kiv-print-agent kiv-escpos -j "${KIV_BUILD_JOBS:-$(nproc)}"
cd "$root/tests/e2e"
# A report ends the agent at once, so the test sees it gone and its report on standard error.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}" KIV_BIN_DIR="$build/bin" \
  KIV_RACE_SEED="${KIV_RACE_SEED:-1}" KIV_RACE_ROUNDS="${KIV_RACE_ROUNDS:-800}" \
  python3 -m unittest -v test_timer_races
