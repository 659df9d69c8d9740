#!/usr/bin/env bash
# Cross-builds the Windows build's compiled dependencies from Debian source packages into a
# prefix, and links the header-only ones into a folder of their own. Prints the prefix.
#
#   scripts/windows-deps.sh [--arch x86_64|i686] [PREFIX]   (default: x86_64, into
#                                                          build/windows-deps/ARCH/prefix)
#
# The source packages are downloaded once for both architectures (under a lock, so that the two
# can build side by side); each architecture unpacks and builds them in a folder of its own.
# The prefix is reused while its stamp (the source versions and this recipe) matches, and
# rebuilt from nothing when it does not. KIV_DEPS_CACHE, when set, names a machine-wide folder
# where finished prefixes are kept by the same stamp, so that other checkouts skip the build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch=x86_64
if [[ "${1:-}" == --arch ]]; then
  arch=${2:-}
  shift 2
fi
case "$arch" in
  x86_64) toolchain=$root/cmake/mingw-w64-posix.cmake ;;
  i686) toolchain=$root/cmake/mingw-w64-i686-posix.cmake ;;
  *) echo "usage: scripts/windows-deps.sh [--arch x86_64|i686] [PREFIX]" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32
downloads=$root/build/windows-deps/downloads
work=$root/build/windows-deps/$arch
prefix=${1:-$work/prefix}
jobs=${JOBS:-$(nproc)}

# Source packages, in build order (tiff and tinyexr need zlib).
SOURCES=(zlib re2 nghttp2 libwebp tiff tinyexr)
# Source packages taken from their upstream tarball alone: the mirror lacks the Debian part of
# qr-code-generator, whose patches touch only the packaging of the other languages.
ORIG_ONLY=(qr-code-generator)
# Header-only libraries taken from the Linux -dev packages.
HEADER_ONLY=(boost nlohmann toml++ stb qoi.h)

log() { printf '[windows-deps %s] %s\n' "$arch" "$*" >&2; }

# Every version of a source package that apt knows of, newest first.
source_versions() { apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V -r -u; }

stamp_text() {
  local p
  for p in "${SOURCES[@]}" "${ORIG_ONLY[@]}"; do printf '%s=%s\n' "$p" "$(source_versions "$p" | head -1)"; done
  printf 'googletest=%s\n' "$(dpkg-query -W -f='${Version}' googletest)"
  printf 'compiler=%s %s\n' "$triple" "$($triple-g++-posix -dumpfullversion)"
  sha256sum "${BASH_SOURCE[0]}" "$toolchain" "$root/cmake/mingw-w64-common.cmake" | awk '{print $1}'
}

# Downloads (newest first, since a mirror may lack the very newest) into the shared folder, and
# unpacks into this architecture's with Debian's patches applied.
fetch() {
  local p=$1 v
  mkdir -p "$downloads" "$work/src"
  (
    flock 9
    if ! ls "$downloads/${p}"_*.dsc >/dev/null 2>&1; then
      for v in $(source_versions "$p"); do
        (cd "$downloads" && apt-get source --download-only -qq "$p=$v" >/dev/null 2>&1) && break
        rm -f "$downloads/${p}_"*
      done
    fi
  ) 9>"$downloads.lock"
  ls "$downloads/${p}"_*.dsc >/dev/null 2>&1 || {
    log "cannot download the source of $p (is the deb-src list set up? scripts/install-deps.sh)"
    exit 1
  }
  local dsc; dsc=$(ls "$downloads/${p}"_*.dsc | head -1)
  rm -rf "$work/src/$p"
  dpkg-source -q -x "$dsc" "$work/src/$p" >/dev/null 2>&1
}

# The upstream tarball of the newest version, unpacked into src/NAME.
fetch_orig() {
  local p=$1 v upstream
  v=$(source_versions "$p" | head -1)
  upstream=${v%-*}
  upstream=${upstream#*:}
  mkdir -p "$downloads" "$work/src"
  (
    flock 9
    if ! ls "$downloads/${p}_${upstream}".orig.tar.* >/dev/null 2>&1; then
      # apt fails on the missing Debian part but keeps what it did download.
      (cd "$downloads" && apt-get source --download-only -qq "$p=$v" >/dev/null 2>&1) || true
    fi
  ) 9>"$downloads.lock"
  local tarball; tarball=$(ls "$downloads/${p}_${upstream}".orig.tar.* 2>/dev/null | head -1)
  [[ -n "$tarball" ]] || { log "cannot download the source of $p"; exit 1; }
  rm -rf "$work/src/$p"
  mkdir -p "$work/src/$p"
  tar -xf "$tarball" -C "$work/src/$p" --strip-components=1
}

# Runs a build step with its output in LOG; when it fails, shows the end of LOG and stops.
logged() {  # LOG command [args...]
  local log=$1
  shift
  "$@" >>"$log" 2>&1 && return
  log "failed: $*"
  log "the last lines of $log:"
  tail -n 40 "$log" >&2
  exit 1
}

cmake_cross() {  # NAME SOURCE_DIR [cmake args...]
  local name=$1 dir=$2 out
  shift 2
  out=$work/obj/$name
  rm -rf "$out" "$out.log"
  logged "$out.log" cmake -S "$dir" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKIV_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@"
  logged "$out.log" cmake --build "$out" -j "$jobs"
  logged "$out.log" cmake --install "$out"
}

# Rewrites the folder FROM to TO in the .pc files and CMake packages under DIR, which name the
# folder they were built in. No file naming it is no failure (grep's status 1).
rename_prefix() {  # DIR FROM TO
  { grep -rlF "$2" "$1" --include='*.pc' --include='*.cmake' || [[ $? -eq 1 ]]; } | xargs -r sed -i "s|$2|$3|g"
}

build_zlib() {
  # The +dfsg tarball has no Windows makefile; the library is its fifteen C files, as libz.a,
  # the name every user looks for.
  local f d=$work/src/zlib out=$work/obj/zlib
  mkdir -p "$out"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    $triple-gcc-posix -O2 -c "$d/$f.c" -o "$out/$f.o"
  done
  $triple-gcc-ar-posix rcs "$prefix/lib/libz.a" "$out"/*.o
  mkdir -p "$prefix/lib/pkgconfig"
  printf 'prefix=%s\nName: zlib\nDescription: zlib\nVersion: 1.2.13\nCflags: -I${prefix}/include\nLibs: -L${prefix}/lib -lz\n' \
    "$prefix" >"$prefix/lib/pkgconfig/zlib.pc"
  install -m644 "$work/src/zlib/zlib.h" "$work/src/zlib/zconf.h" "$prefix/include/"
}

build_re2() {
  local d=$work/src/re2
  # The +dfsg tarball lacks the generated tables; Debian regenerates them the same way.
  (cd "$d" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_cross re2 "$d" -DRE2_BUILD_TESTING=OFF
  # This version's CMake install writes no pkg-config file; the Linux build finds re2 by one.
  mkdir -p "$prefix/lib/pkgconfig"
  printf 'prefix=%s\nName: re2\nDescription: RE2\nVersion: 0\nCflags: -I${prefix}/include\nLibs: -L${prefix}/lib -lre2\n' \
    "$prefix" >"$prefix/lib/pkgconfig/re2.pc"
}

build_nghttp2() {
  # With clock_gettime found in winpthreads nghttp2 1.52 calls a time_now_sec it never defines.
  cmake_cross nghttp2 "$work/src/nghttp2" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_HTTP3=OFF -DWITH_LIBXML2=OFF \
    -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=0
}

build_libwebp() {
  cmake_cross libwebp "$work/src/libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF
}

build_tiff() {
  # The codecs built into libtiff plus deflate; the optional external ones stay off.
  cmake_cross tiff "$work/src/tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -DZLIB_ROOT="$prefix"
}

build_tinyexr() {
  # Debian builds it shared; the exe links everything statically.
  sed -i 's/add_library(tinyexr SHARED/add_library(tinyexr STATIC/' "$work/src/tinyexr/CMakeLists.txt"
  cmake_cross tinyexr "$work/src/tinyexr" -DTINYEXR_BUILD_SAMPLE=OFF -DZLIB_ROOT="$prefix" \
    -DBUILD_TESTING=OFF
}

build_qr-code-generator() {
  # The C++ library is one file; Debian's package builds it the same way.
  local dir=$work/src/qr-code-generator/cpp
  mkdir -p "$work/obj/qrcodegen" "$prefix/include/qrcodegen"
  $triple-g++-posix -std=c++17 -O2 -c "$dir/qrcodegen.cpp" -o "$work/obj/qrcodegen/qrcodegen.o"
  $triple-ar rcs "$prefix/lib/libqrcodegencpp.a" "$work/obj/qrcodegen/qrcodegen.o"
  cp "$dir/qrcodegen.hpp" "$prefix/include/qrcodegen/"
}

build_googletest() {
  cmake_cross googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=ON
}

link_header_only() {
  # Only these trees reach the cross compiler: /usr/include itself would bring glibc's headers.
  local h
  rm -rf "$prefix/header-only"
  mkdir -p "$prefix/header-only"
  for h in "${HEADER_ONLY[@]}"; do
    [[ -e /usr/include/$h ]] || { log "missing /usr/include/$h"; exit 1; }
    ln -s "/usr/include/$h" "$prefix/header-only/$h"
  done
}

build_all() {
  local started=$SECONDS p
  rm -rf "$prefix" "$work/obj"
  mkdir -p "$prefix/include" "$prefix/lib" "$work/obj"
  for p in "${SOURCES[@]}"; do fetch "$p"; done
  for p in "${ORIG_ONLY[@]}"; do fetch_orig "$p"; done
  for p in "${SOURCES[@]}" "${ORIG_ONLY[@]}" googletest; do
    log "building $p"
    "build_$p"
  done
  log "built in $((SECONDS - started)) s"
}

stamp=$(stamp_text)
key=$(printf '%s' "$stamp" | sha256sum | cut -c1-16)
if [[ -f "$prefix/stamp" && "$(cat "$prefix/stamp")" == "$stamp" ]]; then
  :
elif [[ -n "${KIV_DEPS_CACHE:-}" && -f "$KIV_DEPS_CACHE/$key/stamp" ]]; then
  log "copying the prefix from $KIV_DEPS_CACHE/$key"
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$KIV_DEPS_CACHE/$key" "$prefix"
  rename_prefix "$prefix" "$KIV_DEPS_CACHE/$key" "$prefix"
else
  build_all
  printf '%s' "$stamp" >"$prefix/stamp"
  if [[ -n "${KIV_DEPS_CACHE:-}" ]]; then
    mkdir -p "$KIV_DEPS_CACHE"
    rm -rf "$KIV_DEPS_CACHE/$key.tmp"
    cp -a "$prefix" "$KIV_DEPS_CACHE/$key.tmp"
    rename_prefix "$KIV_DEPS_CACHE/$key.tmp" "$prefix" "$KIV_DEPS_CACHE/$key"
    mv -T "$KIV_DEPS_CACHE/$key.tmp" "$KIV_DEPS_CACHE/$key" 2>/dev/null || rm -rf "$KIV_DEPS_CACHE/$key.tmp"
  fi
fi
link_header_only
echo "$prefix"
