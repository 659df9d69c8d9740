#!/usr/bin/env bash
# Packs the agent, its icon, the read-me and the licence texts of what the exe carries into
# ZIP_DIR/kiv-print-agent-VERSION-win64.zip, or -win32.zip for the x86 build, which also carries
# kiv-escpos.exe. The staged folder stays in BUILD_DIR/zip for the installer.
#   scripts/windows-zip.sh BUILD_DIR [ZIP_DIR]      (ZIP_DIR: BUILD_DIR when not given)
set -euo pipefail
if [[ $# -lt 1 || $# -gt 2 || ! -f "${1:-}/CMakeCache.txt" ]]; then
  echo "usage: scripts/windows-zip.sh BUILD_DIR [ZIP_DIR]   (a Windows build folder, e.g. build/windows)" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(cd "$1" && pwd)
zip_dir=$(cd "${2:-$1}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
case "$(x86_64-w64-mingw32-objdump -f "$out/bin/kiv-print-agent.exe")" in
  *pei-x86-64*) triple=x86_64-w64-mingw32 debarch=x86-64 name=kiv-print-agent-$version-win64 programs=(kiv-print-agent) ;;
  *pei-i386*) triple=i686-w64-mingw32 debarch=i686 name=kiv-print-agent-$version-win32 programs=(kiv-print-agent kiv-escpos) ;;
  *) echo "not a Windows exe: $out/bin/kiv-print-agent.exe" >&2; exit 1 ;;
esac
stage=$out/zip/$name
rm -rf "$out/zip"
mkdir -p "$stage"
for program in "${programs[@]}"; do
  "$triple-strip" -o "$stage/$program.exe" "$out/bin/$program.exe"
done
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
  [stb]=libstb-dev [qoi]=libqoi-dev [mingw-w64-runtime]=mingw-w64-$debarch-dev
  [gcc-runtime]=gcc-mingw-w64-$debarch-posix-runtime
)
for lib in "${!LICENSED[@]}"; do
  sed 's/$/\r/' "/usr/share/doc/${LICENSED[$lib]}/copyright" >"$stage/licenses/$lib.txt"
done
rm -f "$zip_dir/$name.zip"
(cd "$out/zip" && zip -q -X -r -D "$zip_dir/$name.zip" "$name")
echo "$zip_dir/$name.zip"
