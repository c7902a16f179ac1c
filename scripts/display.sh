# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the scripts that need a screen: start_display <width>x<height>x<depth> [log]
# starts a virtual X server on a free display, points DISPLAY at it once the server takes
# connections and leaves its PID in display_pid. Xvfb picks the display itself and names it
# only when it is ready: its socket file is there a moment before.
start_display() {
    local ready number
    ready=$(mktemp -u)
    mkfifo "$ready"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$ready" >"${2:-/dev/null}" 2>&1 &
    display_pid=$!
    read -r -t 30 number <"$ready" || true
    rm -f "$ready"
    if [ -z "$number" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$number"
}
