#!/usr/bin/env bash
# Installs the Debian packages that are missing: with --run only what building and running the
# agent needs, otherwise also what the tests, the fuzzing and the benchmarks need.
set -euo pipefail

# Building the agent and kiv-escpos, and a spooler to print to.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ca-certificates curl
  libboost-dev libnghttp2-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev
  libstb-dev libwebp-dev libtiff-dev libqoi-dev libtinyexr-dev libqrcodegencpp-dev
  libcurl4-gnutls-dev libcups2-dev
  cups cups-daemon cups-client
)
# Tests, fuzzing (clang 16 and its symbolizer) and benchmarks.
TEST_PACKAGES=(
  git python3 zbar-tools
  clang-16 libclang-rt-16-dev llvm-16
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nghttp2-client wrk nginx-light chromium
  nodejs npm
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
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
