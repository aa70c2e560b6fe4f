#!/usr/bin/env bash
# Draws the code completion popup over an editor tab of the real window under Xvfb and writes
# the screen to a PNG file. Needs tst_completion_ui built (its "screenshot" case draws it).
#   scripts/screenshot-completion.sh OUT.png
# The build folder is $TORVANE_BUILD_DIR (default: build/ beside the sources).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUT.png" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TORVANE_BUILD_DIR:-$top/build}
test_bin="$build/tests/app/tst_completion_ui"
out=$(realpath -m -- "$1")
if [ ! -x "$test_bin" ]; then
  echo "$test_bin is missing: cmake --build $build --target tst_completion_ui" >&2
  exit 1
fi
mkdir -p -- "$(dirname -- "$out")"
rm -f -- "$out"

# Xvfb picks a free display itself (other sessions may hold :99) and names it on a pipe.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
for _ in $(seq 50); do
  xdpyinfo -display ":$display" >/dev/null 2>&1 && break
  sleep 0.1
done

DISPLAY=":$display" QT_QPA_PLATFORM=xcb TORVANE_SHOT="$out" "$test_bin" screenshot
test -s "$out"
echo "wrote $out"
