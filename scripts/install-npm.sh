#!/usr/bin/env bash
# Installs the web client's test packages (playwright-core, terser) as its lock file pins them; only when changed.
set -euo pipefail
dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../clients/js" && pwd)
stamp="$dir/node_modules/.package-lock.json"
# playwright-core brings no browser and fetches none: the tests drive the system's chromium.
if [[ ! -f "$stamp" || "$dir/package-lock.json" -nt "$stamp" ]]; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
