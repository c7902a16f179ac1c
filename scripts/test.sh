#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds «Будильник» and runs every test: under a virtual X server and a private D-Bus
# session that starts no service of its own, both stopped again by their PIDs, while the tests
# start and stop what else they need (sound servers, PulseAudio and PipeWire, each with a null
# sink as its only output; X servers, compositors, buses and mocks of their own). The suite
# runs twice, as built and with the address, undefined-behaviour and leak sanitizers; then
# each fuzz target runs briefly over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
for preset in sanitize fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source scripts/display.sh
start_display 1280x800x24 "$work/xvfb.log"
pids+=("$display_pid")

# The sound tests start PulseAudio servers of their own, each with a null sink.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# The program asks logind on the system bus for an inhibitor while it counts: the tests give
# it none but their own mocks, rather than this machine's.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"

# The session bus starts nothing on demand: what answers on it is what a test starts.
dbus-run-session --config-file=tests/support/session-bus.conf -- sh -c '
    activatable=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames |
        grep -c "string " || true)
    [ "$activatable" = 1 ] || { echo "the session bus would start services" >&2; exit 1; }
    ctest --preset default && ctest --preset sanitize && ctest --preset fuzz'
