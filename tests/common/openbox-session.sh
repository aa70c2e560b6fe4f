#!/usr/bin/env bash
# Runs a program on a fresh X server (Xvfb) with the openbox window manager on it, so that a test
# meets what a desk has: window frames, placement, focus, override-redirect popups the window
# manager leaves alone, and a real pointer that xdotool moves. Exits 77 (skipped) when Xvfb,
# openbox or xdotool is missing.
#   openbox-session.sh PROGRAM [ARGS...]
set -u
for tool in Xvfb openbox xdotool xdpyinfo xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
done
fifo=$(mktemp -u)
mkfifo "$fifo"
# Xvfb picks a free display itself (other sessions may hold :99) and names it on the pipe.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -f "$fifo"
}
trap cleanup EXIT
read -r display <"$fifo"
export DISPLAY=":$display"
# Polled up to a minute: a loaded machine may take long to bring either up, and a test run
# before the window manager owns the display meets windows without frames.
ready=
for _ in $(seq 600); do
  xdpyinfo >/dev/null 2>&1 && { ready=1; break; }
  sleep 0.1
done
[ -n "$ready" ] || { echo "Xvfb did not open display $DISPLAY"; exit 1; }
# Its own configuration folder: no openbox settings of the user are read.
XDG_CONFIG_HOME=$(mktemp -d) openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# openbox owns the window manager selection once it has started.
ready=
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { ready=1; break; }
  sleep 0.1
done
[ -n "$ready" ] || { echo "openbox does not manage display $DISPLAY"; exit 1; }
export QT_QPA_PLATFORM=xcb
"$@"
rc=$?
exit $rc
