#!/usr/bin/env bash
# Print load figures: the agent printing to a private cupsd with a capture
# printer, against lp -o raw of the same bytes; see bench/print_load.py.
# Builds nothing.
#
#   bench/print_load.sh [BUILD_DIR]      (default: $KIV_BIN_DIR/.., else ./build)
#   DURATION=20 CLIENTS=16 RUNS=50 bench/print_load.sh
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if [[ $# -ge 1 ]]; then export KIV_BIN_DIR=$1/bin
elif [[ -z "${KIV_BIN_DIR:-}" ]]; then export KIV_BIN_DIR=$HERE/../build/bin; fi
for f in kiv-print-agent kiv-escpos; do
  [[ -x "$KIV_BIN_DIR/$f" ]] || { echo "no $f in $KIV_BIN_DIR (build first)" >&2; exit 2; }
done
exec python3 "$HERE/print_load.py"
