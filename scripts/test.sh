#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${TORVANE_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j2 --timeout 900
