#!/usr/bin/env bash
# Starts the real program in a real X server (Xvfb) on a project marker, waits for the project to
# open (the window caption names it), takes a screenshot, then ends the program as a desktop
# session does and checks it closed cleanly with its settings written.
# It runs twice, in the light and then in the dark theme, with a screenshot of each.
# Usage: smoke.sh TORVANE_BINARY EXAMPLE_PROJECT VERSION SCREENSHOT_PREFIX
set -euo pipefail
bin=$1 example=$2 version=$3 shots=$4

home=$(mktemp -d "${TMPDIR:-/tmp}/torvane-smoke-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Documents" "$home/tmp"
cp -r "$example" "$home/my project"
marker="$home/my project/tvproj.tvc"
caption="Torvane  $version    [ $home/my project ]"

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share TMPDIR=$home/tmp
unset QT_QPA_PLATFORM XDG_DOCUMENTS_DIR

run_once() {
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  "$0" "$1" >"$HOME/torvane.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 150); do
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$2\""; then found=1; break; fi
    if ! kill -0 $pid 2>/dev/null; then echo "torvane ended before its project opened"; cat "$HOME/torvane.log"; exit 1; fi
    sleep 0.2
  done
  if [ -z "${found:-}" ]; then
    echo "no window captioned \"$2\""; xwininfo -root -tree | grep -i torvane; kill -9 $pid; exit 1
  fi
  sleep 1   # let the tabs and the tree paint before the picture
  import -window root "$3" || echo "screenshot failed"
  kill -TERM $pid
  wait $pid; rc=$?
  [ $rc -eq 0 ] || { echo "torvane exited with $rc"; cat "$HOME/torvane.log"; exit 1; }
' "$bin" "$marker" "$caption" "$1"
}

run_once "$shots-light.png"

grep -q '^pexp=' "$home/.config/Torvane/Torvane.conf" || { echo "window close did not store pexp"; exit 1; }
grep -q '^Width=' "$home/.config/Torvane/torvane.conf" || { echo "window place not stored"; exit 1; }
grep -q '^programmer=ZRB-USBASP' "$home/my project/tvproj.txt" || { echo "programmer not written"; exit 1; }
grep -qF "lastopened=$home/my project" "$home/Documents/Torvane/torvane.ini" || { echo "lastopened not written"; exit 1; }
# The same project again in the dark theme.
sed -i 's/^darkstyle=.*//' "$home/.config/Torvane/Torvane.conf"
sed -i 's/^\[General\]$/[General]\ndarkstyle=1/' "$home/.config/Torvane/Torvane.conf"
run_once "$shots-dark.png"
grep -q '^skin=Windows' "$home/.config/Torvane/Torvane.conf" || { echo "closing did not go back to the light style"; exit 1; }
echo "smoke: project opened in both themes, screenshots $shots-light.png and $shots-dark.png, closed cleanly"
