#!/usr/bin/env bash
# Builds everything and runs every test. Arguments go to CTest after its
# own (later ones win), e.g. --repeat until-fail:3 or -R app_tst_key_tab.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
