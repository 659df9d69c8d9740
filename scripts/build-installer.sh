#!/usr/bin/env bash
# Builds the per-user Windows installer with makensis from a folder holding the files to install,
# and signs the agent exe, the uninstaller and the installer when KIV_SIGN_PFX names a PKCS#12 file.
#
#   scripts/build-installer.sh --build-dir build/windows                  (from build-windows.sh,
#       after windows-zip.sh: the zip's folder, as build/windows/kiv-print-agent-VERSION-setup.exe)
#   scripts/build-installer.sh STAGE VERSION OUT                          (by hand, or from tests)
#   source scripts/build-installer.sh; build_installer STAGE VERSION OUT   (from another script)
#
# STAGE must hold kiv-print-agent.exe and app-icon.ico; everything in it is installed as it lies.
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

# Writes the File lines (agent exe first, so that a running copy stops the install before
# anything has changed) and the matching Delete/RMDir lines for the uninstaller.
_kiv_file_lists() {
  local stage=$1 files_nsh=$2 unfiles_nsh=$3 rel dir
  local -a files dirs
  mapfile -t files < <(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  for rel in "${files[@]}"; do
    if [[ "$rel" == *[\"\$\`\\]* ]]; then echo "unsupported character in file name: $rel" >&2; return 1; fi
  done
  mapfile -t files < <(printf '%s\n' kiv-print-agent.exe; printf '%s\n' "${files[@]}" | grep -vx kiv-print-agent.exe)
  : >"$files_nsh"
  : >"$unfiles_nsh"
  for rel in "${files[@]}"; do
    dir=$(dirname "$rel")
    if [[ "$dir" == . ]]; then dir='$INSTDIR'; else dir="\$INSTDIR\\${dir//\//\\}"; fi
    printf 'SetOutPath "%s"\n!insertmacro KIV_FILE "%s" "%s"\n' "$dir" "$stage/$rel" "$(basename "$rel")" >>"$files_nsh"
    printf 'Delete "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$unfiles_nsh"
  done
  mapfile -t dirs < <(cd "$stage" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r)
  for rel in "${dirs[@]}"; do printf 'RMDir "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$unfiles_nsh"; done
}

# build_installer STAGE VERSION OUT: writes OUT (e.g. build/windows/kiv-print-agent-0.1.0-setup.exe).
build_installer() (
  set -euo pipefail
  local stage version=$2 out work
  stage=$(cd "$1" && pwd)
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
  _kiv_file_lists "$work/stage" "$work/files.nsh" "$work/unfiles.nsh"
  local defines=(-DVERSION="$version" -DOUTFILE="$out" -DICON="$work/stage/app-icon.ico"
                 -DFILES_NSH="$work/files.nsh" -DUNFILES_NSH="$work/unfiles.nsh")
  if [[ -n "${KIV_SIGN_PFX:-}" ]]; then
    [[ -r "$KIV_SIGN_PFX" ]] || { echo "KIV_SIGN_PFX is not a readable file: $KIV_SIGN_PFX" >&2; exit 1; }
    KIV_SIGN_PFX=$(realpath "$KIV_SIGN_PFX")
    export KIV_SIGN_PFX KIV_SIGN_PASSWORD="${KIV_SIGN_PASSWORD:-}"
    kiv_sign_file "$work/stage/kiv-print-agent.exe" "Kiv 小票打印代理"
    # makensis runs these through the shell once it has written the uninstaller and the installer.
    defines+=(-DSIGN_CMD="'$_kiv_installer_root/scripts/build-installer.sh' --sign")
  else
    echo "installer: not signed (KIV_SIGN_PFX is not set)" >&2
  fi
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
  elif [[ $# -eq 3 ]]; then
    build_installer "$@"
  else
    echo "usage: $0 STAGE VERSION OUT | --build-dir DIR" >&2
    exit 2
  fi
fi
