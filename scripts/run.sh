#!/usr/bin/env bash
# Builds the program and starts it in its working directory (build/run),
# which holds the delivered key_tool.db, Fusetta.ini and log/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
if [ -x "$build/app/Fusetta" ]; then
    cd "$build/run"
    exec "$build/app/Fusetta" "$@"
fi
echo "Built what there is; the program itself is not there yet."
