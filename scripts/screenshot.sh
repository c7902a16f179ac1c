#!/usr/bin/env bash
# Takes the README's screenshot of the main window under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
cmake --build --preset default --target grab_screen

display=99
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $program $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$display"
sleep 0.5
LC_ALL=ru_RU.UTF-8 ./build/Project1 &
program=$!
window=$(xdotool search --sync --onlyvisible --name '^Будильник$' | head -n 1)
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
./build/grab_screen "${1:-docs/main-window.png}" "$X" "$Y" "$WIDTH" "$HEIGHT"
