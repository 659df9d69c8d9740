#!/usr/bin/env bash
# Builds the per-user Windows installer with makensis from a folder holding the files to install,
# and signs the agent exe, the uninstaller and the installer when KIV_SIGN_PFX names a PKCS#12 file.
#
#   scripts/build-installer.sh STAGE VERSION OUT [STAGE32]   (from build-windows.sh with the two zips'
#       folders, as build/windows/kiv-print-agent-VERSION-setup.exe; by hand, or from tests)
#   scripts/build-installer.sh --build-dir build/windows      (the 64-bit zip's folder alone)
#   source scripts/build-installer.sh; build_installer STAGE VERSION OUT [STAGE32]
#
# STAGE must hold kiv-print-agent.exe and app-icon.ico; everything in it is installed as it lies.
# STAGE32, the 32-bit build's folder, gives the file installed on 32-bit Windows wherever it holds
# one of STAGE's files with other bytes (the exe); without it every Windows gets STAGE's files.
# The installer also installs uninstall.exe (resources/installer/uninstall.c), which runs the
# NSIS uninstaller in place and returns its status when it is done.
# KIV_SIGN_PASSWORD is the PKCS#12 password (empty when unset); KIV_SIGN_TIMESTAMP_URL, when set,
# adds an RFC 3161 time stamp from that server.

_kiv_installer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# kiv_sign_file FILE DESCRIPTION: signs FILE in place (SHA-256). The password reaches osslsigncode
# through a private file rather than its command line, which other users can read.
kiv_sign_file() (
  set -euo pipefail
  local file=$1 description=$2 secrets
  secrets=$(mktemp -d)
  trap 'rm -rf "$secrets"' EXIT
  (umask 077 && printf '%s' "${KIV_SIGN_PASSWORD:-}" >"$secrets/pass")
  local args=(sign -pkcs12 "$KIV_SIGN_PFX" -h sha256 -n "$description" -in "$file" -out "$secrets/signed")
  if [[ -n "${KIV_SIGN_PASSWORD:-}" ]]; then args+=(-readpass "$secrets/pass"); else args+=(-pass ""); fi
  [[ -z "${KIV_SIGN_TIMESTAMP_URL:-}" ]] || args+=(-ts "$KIV_SIGN_TIMESTAMP_URL")
  osslsigncode "${args[@]}" >"$secrets/log" 2>&1 || { cat "$secrets/log" >&2; echo "signing failed: $file" >&2; exit 1; }
  # Keep the file's own inode and mode: it may be a hard link into a staging folder.
  cat "$secrets/signed" >"$file"
)

# Writes the file lines (agent exe first) for FILES_NSH, the folder and file names for NAMES_NSH
# and the matching Delete/RMDir lines for the uninstaller.
_kiv_file_lists() {
  local stage=$1 stage32=$2 files_nsh=$3 names_nsh=$4 unfiles_nsh=$5 rel win
  local -a files dirs
  mapfile -t files < <(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  for rel in "${files[@]}"; do
    if [[ "$rel" == *[\"\$\`\\]* ]]; then echo "unsupported character in file name: $rel" >&2; return 1; fi
  done
  # The agent exe first; the uninstaller's two files are the installer's own.
  mapfile -t files < <(printf '%s\n' kiv-print-agent.exe
                       printf '%s\n' "${files[@]}" | grep -vxE 'kiv-print-agent\.exe|uninstall(-core)?\.exe')
  mapfile -t dirs < <(cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort)
  : >"$files_nsh"
  : >"$names_nsh"
  : >"$unfiles_nsh"
  for rel in "${dirs[@]}"; do printf '${KIV_DIR} "%s"\n' "${rel//\//\\}" >>"$names_nsh"; done
  for rel in "${files[@]}"; do
    win=${rel//\//\\}
    if [[ -n "$stage32" && -f "$stage32/$rel" ]] && ! cmp -s "$stage/$rel" "$stage32/$rel"; then
      printf '${KIV_FILE_ARCH} "%s" "%s" "%s"\n' "$stage/$rel" "$stage32/$rel" "$win" >>"$files_nsh"
    else
      printf '${KIV_FILE} "%s" "%s"\n' "$stage/$rel" "$win" >>"$files_nsh"
    fi
    printf '${KIV_NAME} "%s"\n' "$win" >>"$names_nsh"
    printf 'Delete "$INSTDIR\\%s"\n' "$win" >>"$unfiles_nsh"
  done
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do printf 'RMDir "$INSTDIR\\%s"\n' "${dirs[$i]//\//\\}" >>"$unfiles_nsh"; done
}

# build_installer STAGE VERSION OUT [STAGE32]: writes OUT (e.g. build/windows/kiv-print-agent-0.1.0-setup.exe).
build_installer() (
  set -euo pipefail
  local stage version=$2 out work stage32=""
  stage=$(cd "$1" && pwd)
  if [[ -n "${4:-}" ]]; then
    [[ -f "$4/kiv-print-agent.exe" ]] || { echo "missing in $4: kiv-print-agent.exe" >&2; exit 1; }
  fi
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version must be N.N.N: $version" >&2; exit 1; }
  for f in kiv-print-agent.exe app-icon.ico; do
    [[ -f "$stage/$f" ]] || { echo "missing in $stage: $f" >&2; exit 1; }
  done
  mkdir -p "$(dirname "$3")"
  out="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # A private copy: signing must not change the caller's folder behind its back.
  cp -a "$stage" "$work/stage"
  if [[ -n "${4:-}" ]]; then
    cp -a "$4" "$work/stage32"
    stage32=$work/stage32
  fi
  # 32-bit, so that it runs on every Windows the agent runs on.
  i686-w64-mingw32-gcc -std=c11 -Os -s -Wall -Wextra -Wno-unused-parameter -Werror -municode -mwindows     -o "$work/uninstall.exe" "$_kiv_installer_root/resources/installer/uninstall.c"
  local defines=(-DVERSION="$version" -DOUTFILE="$out" -DICON="$work/stage/app-icon.ico"
                 -DFRONT="$work/uninstall.exe" -DFILES_NSH="$work/files.nsh"
                 -DNAMES_NSH="$work/names.nsh" -DUNFILES_NSH="$work/unfiles.nsh")
  if [[ -n "${KIV_SIGN_PFX:-}" ]]; then
    [[ -r "$KIV_SIGN_PFX" ]] || { echo "KIV_SIGN_PFX is not a readable file: $KIV_SIGN_PFX" >&2; exit 1; }
    KIV_SIGN_PFX=$(realpath "$KIV_SIGN_PFX")
    export KIV_SIGN_PFX KIV_SIGN_PASSWORD="${KIV_SIGN_PASSWORD:-}"
    kiv_sign_file "$work/stage/kiv-print-agent.exe" "Kiv 小票打印代理"
    [[ -z "$stage32" ]] || kiv_sign_file "$stage32/kiv-print-agent.exe" "Kiv 小票打印代理"
    kiv_sign_file "$work/uninstall.exe" "Kiv 小票打印代理 uninstaller"
    # makensis runs these through the shell once it has written the uninstaller and the installer.
    defines+=(-DSIGN_CMD="'$_kiv_installer_root/scripts/build-installer.sh' --sign")
  else
    echo "installer: not signed (KIV_SIGN_PFX is not set)" >&2
  fi
  _kiv_file_lists "$work/stage" "$stage32" "$work/files.nsh" "$work/names.nsh" "$work/unfiles.nsh"
  makensis -V2 -INPUTCHARSET UTF8 "${defines[@]}" "$_kiv_installer_root/resources/installer/kiv-print-agent.nsi" >"$work/makensis.log" 2>&1 \
    || { cat "$work/makensis.log" >&2; echo "makensis failed" >&2; exit 1; }
  echo "installer: $out ($(stat -c %s "$out") bytes)" >&2
)

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  if [[ "${1:-}" == --sign ]]; then
    kiv_sign_file "$2" "$3"
  elif [[ "${1:-}" == --build-dir && $# -eq 2 ]]; then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$2/CMakeCache.txt")
    build_installer "$2/zip/kiv-print-agent-$version-win64" "$version" "$2/kiv-print-agent-$version-setup.exe"
  elif [[ $# -eq 3 || $# -eq 4 ]]; then
    build_installer "$@"
  else
    echo "usage: $0 STAGE VERSION OUT [STAGE32] | --build-dir DIR" >&2
    exit 2
  fi
fi
