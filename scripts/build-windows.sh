#!/usr/bin/env bash
# Cross-builds the Windows agent on Debian for x86-64 and for x86 (32-bit Windows 7 tills): the
# dependencies of both into prefixes under build/ (kept while their versions stay), then
# build/windows/bin/*.exe and build/windows32/bin/*.exe, the two zips in build/windows and the
# installer for users, which carries both exes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/windows
out32=$root/build/windows32
# The two architectures build side by side, each with JOBS jobs (all processors unless set): one
# often waits on a step that runs alone (a configure, a link), and the other keeps the rest busy.
jobs=${JOBS:-$(nproc)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run_both FUNCTION FUNCTION: runs the two shell functions at once, each with its standard output
# in $tmp/FUNCTION.out; fails when either fails.
run_both() {
  "$1" >"$tmp/$1.out" &
  local first=$!
  "$2" >"$tmp/$2.out" &
  local second=$! status=0
  wait "$first" || status=1
  wait "$second" || status=1
  return $status
}

deps64() { JOBS=$jobs "$root/scripts/windows-deps.sh" --arch x86_64; }
deps32() { JOBS=$jobs "$root/scripts/windows-deps.sh" --arch i686; }
run_both deps64 deps32
prefix=$(tail -n 1 "$tmp/deps64.out")
prefix32=$(tail -n 1 "$tmp/deps32.out")

configure() {  # BUILD_DIR TOOLCHAIN PREFIX
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" \
    -DKIV_WIN_PREFIX="$3" -DCMAKE_BUILD_TYPE=Release >/dev/null
}
configure "$out" mingw-w64-posix.cmake "$prefix"
configure "$out32" mingw-w64-i686-posix.cmake "$prefix32"
# Everything for x86-64, whose tests run under wine in full; for x86 the two programs, which the
# smoke tests run in a 32-bit prefix.
build64() { ninja -C "$out" -j "$jobs"; }
build32() { ninja -C "$out32" -j "$jobs" kiv-print-agent kiv-escpos; }
if ! run_both build64 build32; then
  cat "$tmp/build64.out" "$tmp/build32.out" >&2
  exit 1
fi
"$root/scripts/windows-zip.sh" "$out"
"$root/scripts/windows-zip.sh" "$out32" "$out"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
"$root/scripts/build-installer.sh" "$out/zip/kiv-print-agent-$version-win64" "$version" \
  "$out/kiv-print-agent-$version-setup.exe" "$out32/zip/kiv-print-agent-$version-win32"
