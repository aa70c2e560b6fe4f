#!/usr/bin/env bash
# Sets up, builds and starts Torvane on the folder given, or on a fresh copy of the example project.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" torvane torvane_tools
build=${TORVANE_BUILD_DIR:-$top/build}

if [ $# -ge 1 ]; then
  target=$1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-example-XXXXXX")
  cp -r "$top/examples/blink" "$work/blink"
  target="$work/blink/tvproj.tvc"
  echo "Example project copied to $work/blink"
fi
exec "$build/src/app/torvane" "$target"
