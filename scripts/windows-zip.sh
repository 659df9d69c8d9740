#!/usr/bin/env bash
# Packs the agent, its icon and the read-me into build/windows/kiv-print-agent-VERSION-win64.zip.
#   scripts/windows-zip.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
name=kiv-print-agent-$version-win64
stage=$out/zip/$name
rm -rf "$out/zip"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/kiv-print-agent.exe" "$out/bin/kiv-print-agent.exe"
cp "$root/resources/app-icon.ico" "$stage/"
# Windows' Notepad and most editors take CR LF best.
sed 's/$/\r/' "$root/resources/README-windows.txt" >"$stage/README.txt"
rm -f "$out/$name.zip"
(cd "$out/zip" && zip -q -X -r "$out/$name.zip" "$name")
echo "$out/$name.zip"
