#!/usr/bin/env bash
# Builds the Windows agent for x86-64 and x86, checks both exes' imports against Windows 7, and
# runs the tests under wine (tests/wine/test_*.py), the files side by side, each in wine
# prefixes of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build-windows.sh" >/dev/null
export KIV_WIN_BIN_DIR="${KIV_WIN_BIN_DIR:-$root/build/windows/bin}"
export KIV_WIN32_BIN_DIR="${KIV_WIN32_BIN_DIR:-$root/build/windows32/bin}"
# Both builds' exes import only what Windows 7 SP1 has.
for build in "$root/build/windows" "$root/build/windows32"; do
  ctest --test-dir "$build" -R '^imports$' --output-on-failure
done
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
names=()
cd "$root/tests/wine"
for t in test_*.py; do
  name=${t%.py}
  python3 -m unittest -v "$name" >"$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "wine ${names[$i]}: ok ($(grep -E '^Ran ' "$logs/${names[$i]}.log"))"
  else
    failed=1
    echo "wine ${names[$i]}: FAILED"
    cat "$logs/${names[$i]}.log"
  fi
done
exit $failed
