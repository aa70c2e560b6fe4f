#!/usr/bin/env bash
# Configures and builds Torvane in build/ (or $TORVANE_BUILD_DIR): everything, or the targets named.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TORVANE_BUILD_DIR:-$top/build}
launcher=()
if command -v ccache >/dev/null; then
  # Paths below the checkout are hashed relative to it, so clones and worktrees share the cache.
  export CCACHE_BASEDIR="$top"
  # With -g ccache hashes the working folder too, which would keep every clone from the others'
  # objects; the debug info's folder of a reused object may then name another clone.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j2 --target "$@"
else
  cmake --build "$build" -j2
fi
