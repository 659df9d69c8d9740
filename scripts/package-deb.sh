#!/usr/bin/env bash
# Builds BUILD_DIR/kiv-print-agent_VERSION_ARCH.deb from the programs in BUILD_DIR/bin (built
# first when missing): the agent and kiv-escpos, the icon in the icon theme's sizes, the menu
# and login-start entries, a systemd user unit (off) and the docs; dependencies by dpkg-shlibdeps.
#   scripts/package-deb.sh [BUILD_DIR]      (default: build/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
[[ -x $build/bin/kiv-print-agent && -x $build/bin/kiv-escpos ]] || "$root/scripts/build.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
package=kiv-print-agent
out=$build/${package}_${version}_${arch}.deb
work=$build/deb
stage=$work/stage
doc=$stage/usr/share/doc/$package
rm -rf "$work"
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$doc/licenses"
umask 022

for program in kiv-print-agent kiv-escpos; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$stage/usr/bin/$program" \
    "$build/bin/$program"
  chmod 0755 "$stage/usr/bin/$program"
done

# The icon theme's sizes, drawn from the same drawing as the Windows icon; kept in the build
# tree while the drawing stays the same, since drawing them takes a few seconds.
icons=$build/icons
mkdir -p "$icons"
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/$size.png
  [[ $png -nt $root/tools/draw_app_icon.py ]] || python3 "$root/tools/draw_app_icon.py" --png "$size" "$png" &
done
wait
for size in 16 22 24 32 48 64 128 256; do
  install -D -m 0644 "$icons/$size.png" "$stage/usr/share/icons/hicolor/${size}x$size/apps/$package.png"
done
# The tray's own icon file, found from the executable's folder (../share/kiv-print-agent/).
install -D -m 0644 "$root/resources/app-icon.ico" "$stage/usr/share/$package/app-icon.ico"

linux=$root/resources/linux
install -D -m 0644 "$linux/$package.desktop" "$stage/usr/share/applications/$package.desktop"
install -D -m 0644 "$linux/$package-autostart.desktop" "$stage/etc/xdg/autostart/$package.desktop"
install -D -m 0644 "$linux/$package.service" "$stage/usr/lib/systemd/user/$package.service"
echo "/etc/xdg/autostart/$package.desktop" >"$stage/DEBIAN/conffiles"
for page in kiv-print-agent kiv-escpos; do
  mkdir -p "$stage/usr/share/man/man1"
  gzip -9n <"$linux/$page.1" >"$stage/usr/share/man/man1/$page.1.gz"
done

# Docs: the read-me and changelog compressed as Debian does, the machine-readable copyright
# with the glyphs' OFL, and the licence texts of the libraries compiled into the programs.
gzip -9n <"$root/README.md" >"$doc/README.md.gz"
gzip -9n <"$linux/changelog" >"$doc/changelog.gz"
install -m 0644 "$root/licenses/OFL-NotoSansCJK.txt" "$doc/licenses/OFL-NotoSansCJK.txt"
declare -A COMPILED_IN=(
  [boost]=libboost-dev [nlohmann-json]=nlohmann-json3-dev [tomlplusplus]=libtomlplusplus-dev
  [stb]=libstb-dev [qoi]=libqoi-dev [qrcodegen]=libqrcodegencpp-dev
)
for lib in "${!COMPILED_IN[@]}"; do
  install -m 0644 "/usr/share/doc/${COMPILED_IN[$lib]}/copyright" "$doc/licenses/$lib.txt"
done
{
  cat "$linux/copyright"
  # The OFL's own text, from the line that names it, as the copyright format's licence paragraph.
  echo
  echo "License: OFL-1.1"
  sed -n '/^SIL OPEN FONT LICENSE/,$p' "$root/licenses/OFL-NotoSansCJK.txt" | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"
chmod 0644 "$doc/copyright"

# Libraries the programs link to come from dpkg-shlibdeps; libcups and libcurl are loaded
# when first needed, so they are named here.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/kiv-print-agent" "$stage/usr/bin/kiv-escpos" |
  sed -n 's/^shlibs:Depends=//p')
installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: Kiv <support@kiv.example>
Installed-Size: $installed_size
Depends: $shlibs, libcups2, libcurl3-gnutls | libcurl4
Recommends: cups-daemon, xdg-utils
Suggests: zenity
Section: utils
Priority: optional
Description: receipt-printing agent for point-of-sale PCs
 A web page in the cashier's browser sends its receipt, written in HTML, to this
 agent over HTTP on 127.0.0.1. The agent turns it into ESC/POS bytes (GBK text,
 a raster logo, the printer's own QR code) and prints them through CUPS as one
 raw job.
 .
 It starts at login and shows an icon on the desktop's panel, whose menu shows
 the agent's state, opens its log, sets the printer and ends the agent. A
 systemd user unit, off by default, serves machines without a desktop.
EOF
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/"*
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
echo "$out"
