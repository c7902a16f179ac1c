#!/usr/bin/env bash
# Runs the real executable under valgrind's memcheck for a few minutes under a virtual X
# server: countdowns are started, ring and are dismissed through the user interface, then
# the window is closed. Exits non-zero when memcheck finds an error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
command -v valgrind >/dev/null || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind

display=99
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
log=$(mktemp)
trap 'kill $xvfb 2>/dev/null || true; rm -f "$log"' EXIT
export DISPLAY=":$display"
sleep 0.5

valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite \
    --suppressions=tests/memcheck.supp --log-file="$log" ./build/Project1 &
program=$!
window=$(xdotool search --sync --onlyvisible --name '^Будильник$' | head -n 1)
for round in 1 2 3 4 5 6; do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    menu=$((HEIGHT - 187))
    xdotool mousemove $((X + 134)) $((Y + menu + 99)) click 1 key ctrl+a type 20
    xdotool mousemove $((X + 93)) $((Y + menu + 140)) click 1
    xdotool search --sync --onlyvisible --name '^Время пришло!$' >/dev/null
    sleep 5
    # The alarm window has the focus: Enter presses its button.
    xdotool key Return
    while xdotool search --onlyvisible --name '^Время пришло!$' >/dev/null; do sleep 0.2; done
    echo "round $round: rang and dismissed"
done
# «Выход», the first item of the menu bar, ends the program.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 20)) $((Y + (HEIGHT - 187) / 2)) click 1
status=0
wait $program || status=$?
# The errors with their stacks, then the summary.
awk '/definitely lost in loss record|Invalid|uninitialised|Mismatched/ { show = 1 } /^==[0-9]+== $/ { show = 0 } show' "$log"
grep -E 'ERROR SUMMARY|definitely lost:' "$log"
exit $status
