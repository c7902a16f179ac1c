# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the scripts that need a screen: start_display <width>x<height>x<depth> [log]
# starts a virtual X server on the first display number whose sockets and lock are free,
# points DISPLAY at it, waits until its socket is there and leaves its PID in display_pid.
# It never resets: a client that connects while an X server resets after its last client
# left is refused.
start_display() {
    local number=99
    # The abstract socket too, which a chroot sharing the host's network still sees taken.
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] ||
        grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null; do
        number=$((number + 1))
    done
    Xvfb ":$number" -noreset -screen 0 "$1" -nolisten tcp >"${2:-/dev/null}" 2>&1 &
    display_pid=$!
    export DISPLAY=":$number"
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$number" ] && return 0
        sleep 0.1
    done
    echo "Xvfb did not start on $DISPLAY" >&2
    return 1
}
