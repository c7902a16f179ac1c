#!/usr/bin/env bash
# Builds «Будильник» and runs every test: under a virtual X server, a private D-Bus session
# and a PulseAudio server of its own with a null sink, all stopped again by their PIDs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
cat >"$work/server.pa" <<'PA'
.fail
load-module module-null-sink sink_name=test_sink rate=22050 channels=2 norewinds=1
set-default-sink test_sink
load-module module-native-protocol-unix auth-anonymous=1
PA
pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --enable-memfd=no --use-pid-file=no --log-target=file:"$work/pulse.log" &
pids+=($!)

for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done

dbus-run-session -- ctest --preset default
