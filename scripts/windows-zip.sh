#!/usr/bin/env bash
# Packs the agent, its icon, the read-me and the licence texts of what the exe carries into build/windows/kiv-print-agent-VERSION-win64.zip.
#   scripts/windows-zip.sh BUILD_DIR
set -euo pipefail
if [[ $# -ne 1 || ! -f "${1:-}/CMakeCache.txt" ]]; then
  echo "usage: scripts/windows-zip.sh BUILD_DIR   (a Windows build folder, e.g. build/windows)" >&2
  exit 2
fi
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
# The exe carries these libraries and the preview's glyphs of an OFL font; their licences go
# with it (the copyright files of the Debian packages whose sources were built).
mkdir -p "$stage/licenses"
cp "$root/licenses/OFL-NotoSansCJK.txt" "$stage/licenses/"
declare -A LICENSED=(
  [re2]=libre2-dev [nghttp2]=libnghttp2-dev [libwebp]=libwebp-dev [libtiff]=libtiff-dev
  [tinyexr]=libtinyexr-dev [zlib]=zlib1g-dev [qrcodegen]=libqrcodegencpp-dev
  [boost]=libboost-dev [nlohmann-json]=nlohmann-json3-dev [tomlplusplus]=libtomlplusplus-dev
  [stb]=libstb-dev [qoi]=libqoi-dev [mingw-w64-runtime]=mingw-w64-x86-64-dev
  [gcc-runtime]=gcc-mingw-w64-x86-64-posix-runtime
)
for lib in "${!LICENSED[@]}"; do
  sed 's/$/\r/' "/usr/share/doc/${LICENSED[$lib]}/copyright" >"$stage/licenses/$lib.txt"
done
rm -f "$out/$name.zip"
(cd "$out/zip" && zip -q -X -r -D "$out/$name.zip" "$name")
echo "$out/$name.zip"
