#!/usr/bin/env bash
# Cross-builds the Windows agent on Debian: the dependencies into a prefix under build/ (kept
# while their versions stay), then build/windows/bin/*.exe, the zip and the installer for users.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/windows
prefix=$("$root/scripts/windows-deps.sh")
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
  -DKIV_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$out"
"$root/scripts/windows-zip.sh" "$out"
"$root/scripts/build-installer.sh" --build-dir "$out"
