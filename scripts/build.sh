#!/usr/bin/env bash
# Configures and builds Torvane in build/ (or $TORVANE_BUILD_DIR): everything, or the targets named.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TORVANE_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j2 --target "$@"
else
  cmake --build "$build" -j2
fi
