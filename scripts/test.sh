#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then a short fuzzing run and the timer races
# under AddressSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/install-npm.sh"
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" --timeout 900
# Every benchmark once in its short mode: a broken one fails here.
"$root/bench/smoke.sh" linux
# A fixed seed keeps the run repeatable; fuzz.sh without it explores further.
KIV_FUZZ_SEED="${KIV_FUZZ_SEED:-1}" "$root/scripts/fuzz.sh" "${KIV_FUZZ_SECONDS:-30}"
# Connections closed as their timers fire, against the agent under AddressSanitizer: about 4
# minutes of building on two cores, 10 s of running.
"$root/scripts/asan.sh"
# The Windows build and its tests under wine. KIV_SKIP_WINDOWS=1 leaves them out on a developer's
# machine; CI always runs them.
if [[ "${KIV_SKIP_WINDOWS:-}" == 1 ]]; then
  echo "test.sh: the Windows build and its tests under wine skipped (KIV_SKIP_WINDOWS=1)" >&2
else
  "$root/scripts/test-windows.sh"
  "$root/bench/smoke.sh" windows
fi
