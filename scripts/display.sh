# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the scripts that need a screen: start_display <width>x<height>x<depth> [log]
# starts a virtual X server on a free display, which it picks itself and names once it takes
# connections (also beside other servers starting at the same moment), points DISPLAY at it
# and leaves its PID in display_pid. It never resets: a client that connects while an X server
# resets after its last client left is refused.
start_display() {
    local named
    named=$(mktemp)
    Xvfb -displayfd 1 -noreset -screen 0 "$1" -nolisten tcp >"$named" 2>"${2:-/dev/null}" &
    display_pid=$!
    for _ in $(seq 100); do
        if [ "$(wc -l <"$named")" -ge 1 ]; then
            export DISPLAY=":$(head -1 "$named")"
            rm -f "$named"
            return 0
        fi
        sleep 0.1
    done
    rm -f "$named"
    echo "Xvfb did not start" >&2
    return 1
}
