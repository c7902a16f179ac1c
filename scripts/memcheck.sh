#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Runs the real executable under valgrind's memcheck for a few minutes under a virtual X
# server: countdowns are started, ring and are dismissed through the user interface, then
# the window is closed. Exits non-zero when memcheck finds an error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
command -v valgrind >/dev/null || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind

source scripts/display.sh
start_display 1024x768x24
log=$(mktemp)
trap 'kill $display_pid 2>/dev/null || true; rm -f "$log"' EXIT

valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite \
    --suppressions=tests/memcheck.supp --log-file="$log" ./build/budilnik &
program=$!
window=$(xdotool search --sync --onlyvisible --name '^Будильник$' | head -n 1)
# Points within the window, below its menu bar: the seconds field and «Поехали»; «Выход» is
# the first item of the menu bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
menu=$((HEIGHT - 187))
seconds_field="$((84 + 50)) $((menu + 88 + 11))"
start_button="$((56 + 37)) $((menu + 128 + 12))"
exit_item="20 $((menu / 2))"
for round in 1 2 3 4 5 6; do
    xdotool mousemove --window "$window" $seconds_field click 1 key ctrl+a type 20
    xdotool mousemove --window "$window" $start_button click 1
    xdotool search --sync --onlyvisible --name '^Время пришло!$' >/dev/null
    sleep 5
    # The alarm window has the focus: Enter presses its button.
    xdotool key Return
    while xdotool search --onlyvisible --name '^Время пришло!$' >/dev/null; do sleep 0.2; done
    echo "round $round: rang and dismissed"
done
# «Выход» ends the program.
xdotool mousemove --window "$window" $exit_item click 1
status=0
wait $program || status=$?
# The errors with their stacks, then the summary.
awk '/definitely lost in loss record|Invalid|uninitialised|Mismatched/ { show = 1 } /^==[0-9]+== $/ { show = 0 } show' "$log"
grep -E 'ERROR SUMMARY|definitely lost:' "$log"
exit $status
