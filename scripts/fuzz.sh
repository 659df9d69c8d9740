#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 under AddressSanitizer in build-fuzz/ and runs each
# *_fuzz for SECONDS (default 20), its corpus seeded from the files that fuzz/NAME.seeds
# lists (globs relative to the repository root, one a line), with fuzz/NAME.dict as its
# dictionary when there is one. KIV_FUZZ_SEED fixes libFuzzer's seed (0, the default, picks
# one at random). Exits non-zero on a crash.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }
build="$root/build-fuzz"

# A build folder configured with another compiler is configured afresh.
if [[ -f "$build/CMakeCache.txt" ]] && ! grep -q '^CMAKE_CXX_COMPILER:FILEPATH=.*clang++-16$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DKIV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

shopt -s nullglob
targets=("$build"/bin/*_fuzz)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no *_fuzz target was built" >&2
  exit 1
fi

# Crash reports name functions and lines only with the symbolizer of the same LLVM.
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}"
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  if [[ -f "$root/fuzz/$name.seeds" ]]; then
    while IFS= read -r pattern; do
      [[ -z "$pattern" || "$pattern" == \#* ]] && continue
      for seed in "$root"/$pattern; do
        [[ -f "$seed" ]] && cp -f "$seed" "$corpus/seed-$(basename "$seed")"
      done
    done < "$root/fuzz/$name.seeds"
  fi
  extra=()
  [[ -f "$root/fuzz/$name.dict" ]] && extra+=(-dict="$root/fuzz/$name.dict")
  echo "fuzz: $name for ${seconds}s ($(ls "$corpus" | wc -l) corpus files)"
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" "$target" \
      -max_total_time="$seconds" -seed="${KIV_FUZZ_SEED:-0}" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; last lines of $build/$name.log:" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$name.log" | sed "s/^/fuzz: $name: /" || true
  fi
done
exit $status
