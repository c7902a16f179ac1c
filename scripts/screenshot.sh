#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Takes the README's screenshot of the main window under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
cmake --build --preset default --target grab_screen

source scripts/display.sh
start_display 1024x768x24
program=
trap 'kill $program $display_pid 2>/dev/null || true' EXIT
LC_ALL=ru_RU.UTF-8 ./build/budilnik &
program=$!
window=$(xdotool search --sync --onlyvisible --name '^Будильник$' | head -n 1)
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
./build/scripts/grab_screen "${1:-docs/main-window.png}" "$X" "$Y" "$WIDTH" "$HEIGHT"
