#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Builds «Будильник» and runs every test, side by side: each test that needs more than the
# offscreen platform runs in a session of its own (tests/support/isolated.cpp), with its own
# session bus that starts no service, and starts and stops what else it needs (sound servers,
# PulseAudio and PipeWire, each with a null sink as its only output; X servers, compositors,
# buses and mocks of their own). The suite runs as built with g++ and, beside it, built with
# clang with the address, undefined-behaviour and leak sanitizers; then each fuzz target runs
# briefly over its corpus. The longest tests start first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests

# The session bus the tests get starts nothing on demand: what answers on it is what a test
# starts.
activatable=$(dbus-run-session --config-file=tests/support/session-bus.conf -- \
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames | grep -c "string " || true)
[ "$activatable" = 1 ] || { echo "the session bus would start services" >&2; exit 1; }

# As many tests at once as there are cores in each of the two trees: most of them wait in real
# time rather than compute, and the two trees' together keep the cores busy.
jobs=$(nproc)
# The built tree's tests start while the other two build; the fuzz targets run beside the
# sanitizers' suite.
ctest --preset default -j"$jobs" &
default=$!
trap 'kill "$default" 2>/dev/null || true' EXIT
status=0
for preset in sanitize fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" || status=1
done
if [ "$status" -eq 0 ]; then
    ctest --preset sanitize -j"$jobs" &
    sanitize=$!
    trap 'kill "$default" "$sanitize" 2>/dev/null || true' EXIT
    ctest --preset fuzz || status=1
    wait "$sanitize" || status=1
fi
wait "$default" || status=1
exit "$status"
