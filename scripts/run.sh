#!/usr/bin/env bash
# Installs what running needs when it is missing, builds the agent, and starts it in the foreground.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" --run
"$root/scripts/build.sh" --run
exec "$root/build/run/bin/kiv-print-agent"
