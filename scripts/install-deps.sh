#!/usr/bin/env bash
# Installs the Debian packages that are missing: with --run only what building and running the
# agent needs, otherwise also what the tests, the fuzzing and the benchmarks need.
set -euo pipefail

# Building the agent and kiv-escpos, and a spooler to print to.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ca-certificates curl
  libboost-dev libnghttp2-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev
  libstb-dev libwebp-dev libtiff-dev libqoi-dev libtinyexr-dev libqrcodegencpp-dev
  libcurl4-gnutls-dev libcups2-dev libsystemd-dev zlib1g-dev
  cups cups-daemon cups-client
)
# Tests, fuzzing (clang 16 and its symbolizer) and benchmarks.
TEST_PACKAGES=(
  git python3 zbar-tools valgrind
  # The Linux tray's tests: a private session bus, python3-dbus stand-ins for the desktop and
  # libdbusmenu's client as panels read menus;
  # the package's: lintian.
  dbus-daemon python3-dbus python3-gi gir1.2-dbusmenu-glib-0.4 lintian
  clang-16 libclang-rt-16-dev llvm-16
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nghttp2-client wrk nginx-light chromium
  nodejs npm
  # The Windows build: cross compilers, wine to run its tests, tools for its resources and
  # the Debian sources it cross-builds the libraries from.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine64 xvfb openbox xdotool x11-utils icoutils zip dpkg-dev
  # The 32-bit build's tests (a WINEARCH=win32 prefix) and the installer's 32-bit stub: wine's
  # 32-bit part, and the 32-bit libcups through which it reaches a cupsd (the i386 architecture
  # is added below).
  wine32:i386 libcups2:i386
  unicode-data python3-six perl
  # The Windows installer and its signing.
  nsis osslsigncode
  # The zh_CN locale's source: wine under LANG=zh_CN.UTF-8 has a Chinese Windows's code pages.
  locales
)

case "${1:-}" in
  --run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  "") PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [--run]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# node and npm may come from elsewhere than Debian; do not replace a working pair.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo

# Debian's 32-bit wine is a package of the i386 architecture.
if [[ "${1:-}" != --run ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi

# The Windows build fetches Debian source packages: give apt the deb-src twin of the main list
# (a deb822 file, or the one-line form of an older sources.list).
src_list=/etc/apt/sources.list.d/kiv-debian-src.sources
if [[ "${1:-}" != --run && ! -e "$src_list" && ! -e "${src_list%.sources}.list" ]]; then
  if [[ -e /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  elif grep -qs '^deb ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee "${src_list%.sources}.list" >/dev/null
  fi
  $SUDO apt-get update -qq
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The wine tests of printing run as on a Chinese Windows (ANSI and OEM code page 936).
if [[ "${1:-}" != --run ]] && ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
