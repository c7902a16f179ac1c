#!/usr/bin/env bash
# The benchmark: builds a release build and measures the real executable under a virtual X
# server and a PulseAudio server with a null sink, beside bare Qt programs. Each figure is the
# median of several runs, with the least and the most. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh tests
cmake --preset release >/dev/null
cmake --build --preset release
bin=build-release

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source scripts/display.sh
start_display 1024x768x24
pids+=("$display_pid")
export LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/native"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
cat >"$work/server.pa" <<PA
.fail
load-module module-null-sink sink_name=test_sink rate=22050 channels=2 norewinds=1
set-default-sink test_sink
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/native
PA
pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --enable-memfd=no --use-pid-file=no --log-target=file:"$work/pulse.log" &
pids+=($!)
while [ ! -S "$work/native" ]; do sleep 0.1; done

# median min max of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3g (%.3g–%.3g)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
runs() { local n=$1; shift; for _ in $(seq "$n"); do "$@"; done; }

program=$bin/Project1
echo "Measuring; this takes about eleven minutes." >&2
start_ours=$(runs 9 $bin/bench/bench_driver startup "$program")
start_bare=$(runs 9 $bin/bench/bench_driver startup $bin/bench/bare_window)
mem_ours=$(runs 3 $bin/bench/bench_driver memory "$program")
mem_bare=$(runs 3 $bin/bench/bench_driver memory $bin/bench/bare_window)
idle_ours=$(runs 3 $bin/bench/bench_driver idle "$program" 30)
count_ours=$(runs 3 $bin/bench/bench_driver idle "$program" 30 count)
idle_bare=$(runs 3 $bin/bench/bench_driver idle $bin/bench/bare_timers 30)
idle_clock=$(runs 3 $bin/bench/bench_driver idle $bin/bench/bare_clock 30)
idle_glyph=$(runs 3 $bin/bench/bench_driver idle "$bin/bench/bare_clock glyph" 30)
ring=$($bin/bench/bench_ring 24)

col() { awk -v c="$1" '{ print $c }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }
permin() { awk -v f="$1" '{ print $1 * f }'; }

echo
echo "| Figure | «Будильник» | bare Qt 6 | ratio |"
echo "|---|---|---|---|"
echo "| start-up to window mapped, ms | $(stats <<<"$start_ours") | $(stats <<<"$start_bare") | $(ratio "$(median <<<"$start_ours")" "$(median <<<"$start_bare")") |"
for i in 1 2 3; do
    name=$(sed -n "${i}p" <<<$'peak RSS, MiB\nsteady RSS after 10 s, MiB\nPSS after 10 s, MiB')
    ours=$(col $i <<<"$mem_ours" | permin 0.0009765625)
    bare=$(col $i <<<"$mem_bare" | permin 0.0009765625)
    echo "| $name | $(stats <<<"$ours") | $(stats <<<"$bare") | $(ratio "$(median <<<"$ours")" "$(median <<<"$bare")") |"
done
echo "| idle: CPU, % of a core | $(col 1 <<<"$idle_ours" | stats) | $(col 1 <<<"$idle_bare" | stats) (three timers) | |"
echo "| idle: CPU, % of a core, beside a bare Qt clock woken each second | $(col 1 <<<"$idle_ours" | stats) | $(col 1 <<<"$idle_clock" | stats) (status bar message) | $(ratio "$(col 1 <<<"$idle_ours" | median)" "$(col 1 <<<"$idle_clock" | median)") |"
echo "| idle: CPU, % of a core, beside the least a Qt program drawing each second costs | $(col 1 <<<"$idle_ours" | stats) | $(col 1 <<<"$idle_glyph" | stats) (one glyph, no widgets) | $(ratio "$(col 1 <<<"$idle_ours" | median)" "$(col 1 <<<"$idle_glyph" | median)") |"
echo "| idle: wake-ups per second | $(col 2 <<<"$idle_ours" | stats) | $(col 2 <<<"$idle_bare" | stats) (three timers) | |"
echo "| idle: preemptions per second (the X server taking the CPU) | $(col 3 <<<"$idle_ours" | stats) | $(col 3 <<<"$idle_bare" | stats) (three timers) | |"
echo "| idle: CPU seconds per minute | $(col 1 <<<"$idle_ours" | permin 0.6 | stats) | $(col 1 <<<"$idle_bare" | permin 0.6 | stats) | |"
echo "| idle: wake-ups per minute | $(col 2 <<<"$idle_ours" | permin 60 | stats) | $(col 2 <<<"$idle_bare" | permin 60 | stats) | |"
echo "| counting: CPU, % of a core | $(col 1 <<<"$count_ours" | stats) | | |"
echo "| counting: wake-ups per second | $(col 2 <<<"$count_ours" | stats) | | |"
echo "| counting: CPU seconds, wake-ups per minute | $(col 1 <<<"$count_ours" | permin 0.6 | stats), $(col 2 <<<"$count_ours" | permin 60 | stats) | | |"
echo "| ring: due moment to the ring's play call, ms | $(grep '^ring ' <<<"$ring" | col 2 | stats) | | |"
echo "| ring: due moment to its first sample sounding, ms | $(grep '^sound ' <<<"$ring" | col 2 | stats) | | |"
for i in 0 1 2; do
    want=$(sed -n "$((i + 1))p" <<<$'200\n600\n650')
    echo "| repeat interval, SoundIndex $i (want $want ms) | $(grep "^repeat $i " <<<"$ring" | col 3 | stats) | | |"
done
echo "| play call to first sample sounding, ms | $(grep '^latency ' <<<"$ring" | col 2 | stats) | | |"
echo "| duration of the play call, ms | $(grep '^call ' <<<"$ring" | col 2 | stats) | | |"
