#!/usr/bin/env bash
# Runs one test program on a display of its own: a fresh Xvfb with the openbox window
# manager, so that frames, title-bar buttons, maximising and focus are a real window
# manager's. Both go when the program ends.
#
#   run_under_wm.sh PROGRAM [ARGS...]
set -euo pipefail
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/deps.sh)"; exit 1; }
done
work=$(mktemp -d /tmp/kestrune-wm.XXXXXX)
xvfb=
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number, then a newline, once it
# accepts clients. A plain file takes it: nothing to hold open, nothing to race.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=
for _ in $(seq 200); do
  if grep -q . "$work/display" 2>/dev/null && [ "$(tail -c1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ]; then
    display=$(tr -dc 0-9 <"$work/display")
    break
  fi
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
  sleep 0.05
done
[ -n "$display" ] || { echo "Xvfb did not start within 10 s"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"

# A config of openbox's own defaults, whatever the user's ~/.config holds.
HOME="$work" XDG_CONFIG_HOME="$work" openbox >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { cat "$work/openbox.log"; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start"; exit 1; }

export QT_QPA_PLATFORM=xcb
"$@"
