#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The benchmark: builds a release build and measures the real executable under a virtual X
# server and a PulseAudio server with a null sink, beside bare Qt programs and two peers, KDE
# KTimer and GNOME Clocks. The rounds are interleaved: each round measures every program once,
# and a ratio is taken within a round. Each figure is the median over the rounds, with the
# least and the most in brackets. Then the same program idle and ringing on PipeWire; with
# "pipewire" as its argument, the script measures only that. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
# GNOME Clocks wants a session bus.
if [ -z "${BENCH_IN_SESSION:-}" ]; then
    BENCH_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
source scripts/setup.sh tests
# What only the benchmark needs: the peers, XTEST for timed key presses, DAMAGE to see a
# window first drawn, PipeWire's own interface for its graph's clock, callgrind.
bench_packages=(ktimer gnome-clocks libxcb-xtest0-dev libxcb-damage0-dev libpulse-dev
    libpipewire-0.3-dev valgrind)
missing=()
for p in "${bench_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --preset release >/dev/null
cmake --build --preset release
bin=build-release
driver=$bin/bench/bench_driver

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
export BENCH_X_PID=$display_pid
# Every program measured runs in the language of the alarm's users; the script's own tools
# read and print numbers as in C.
export LC_ALL=ru_RU.UTF-8 GSETTINGS_BACKEND=memory
sort() { LC_ALL=C.UTF-8 command sort "$@"; }
awk() { LC_ALL=C.UTF-8 command awk "$@"; }
export XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/native"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# A null sink that neither suspends when idle nor rewinds, so that its monitor records exactly
# what was played.
cat >"$work/server.pa" <<PA
.fail
load-module module-null-sink sink_name=test_sink rate=22050 channels=2 norewinds=1
set-default-sink test_sink
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/native
PA
pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --enable-memfd=no --use-pid-file=no --log-target=file:"$work/pulse.log" &
pulse_pid=$!
pids+=($!)
export BENCH_SOUND_PID=$!
while [ ! -S "$work/native" ]; do sleep 0.1; done

# median (least–most) of the numbers on standard input
stats() {
    sort -g | awk 'function f(x) { return x >= 1000 || x <= -1000 ? sprintf("%.0f", x) : sprintf("%.4g", x) }
        { v[NR] = $1 } END { printf "%s (%s–%s)", f(v[int((NR + 1) / 2)]), f(v[1]), f(v[NR]) }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The figure in column c of a program's lines in a results file.
of() { awk -v p="$2" -v c="$3" '$2 == p { print $c }' "$work/$1"; }
# Per round, the figure of ours over that of a comparison.
ratios() {
    awk -v p="$2" -v c="$3" '$2 == "ours" { a[$1] = $c } $2 == p { b[$1] = $c }
        END { for (r in a) if (r in b && b[r] > 0) print a[r] / b[r] }' "$work/$1" | stats
}
row() { echo "| $* |"; }
# The figures in a column (the second unless given) of a results file's lines with a tag.
figures() { grep "^$2 " "$1" | awk -v c="${3:-2}" '{ print $c }'; }
# The rows of the intervals between the repeats' play calls in a results file, with a goal.
repeat_rows() {
    local i wants=(200 600 650)
    for i in 0 1 2; do
        row "repeat interval between play calls, SoundIndex $i (want ${wants[i]}) | $(figures "$1" "repeat $i" 3 | stats)${2:+ | $2}"
    done
}

# PipeWire as a desktop runs it, at its default rate of 48 kHz: the graph, its session manager
# (which ends without a session bus) and its PulseAudio interface, in a runtime and
# configuration of their own, with a null sink made through that interface (named as the
# monitor of the in-process harness looks for it). The program idle and ringing, three rounds;
# then the graph's quantum while it rings, in a round of its own, as the profiler's reports
# wake the graph as well; then the ring timed in-process, each frame placed by the graph's own
# clock, the profiler reading the graph's quantum all along.
pipewire_part() {
    local pw=$work/pipewire servers=() p
    mkdir -p "$pw/config" "$pw/state"
    mkdir -m 700 -p "$pw/runtime"
    if [ -n "${pulse_pid:-}" ]; then kill "$pulse_pid"; fi
    for p in pipewire wireplumber pipewire-pulse; do
        env -u PULSE_SERVER XDG_RUNTIME_DIR="$pw/runtime" XDG_CONFIG_HOME="$pw/config" \
            XDG_STATE_HOME="$pw/state" "$p" >"$pw/$p.log" 2>&1 &
        pids+=($!)
        servers+=($!)
        while [ ! -S "$pw/runtime/pipewire-0" ]; do sleep 0.1; done
    done
    export XDG_RUNTIME_DIR="$pw/runtime" PULSE_SERVER="unix:$pw/runtime/pulse/native"
    export BENCH_SOUND_PID="${servers[*]}"
    while [ ! -S "$pw/runtime/pulse/native" ]; do sleep 0.1; done
    pactl load-module module-null-sink sink_name=test_sink channels=2 >/dev/null
    # The default device is kept by the session manager, which may not be up yet.
    for _ in $(seq 100); do
        pactl set-default-sink test_sink
        [ "$(pactl get-default-sink)" = test_sink ] && break
        sleep 0.1
    done
    for round in 1 2 3; do
        echo "$round ours $($driver idle "$ours" 20)" >>"$work/pipewire-idle"
        echo "$round ringing $($driver idle "$ours" 10 ring)" >>"$work/pipewire-idle"
    done
    # The profiler leaves its plots where it runs.
    (cd "$pw" && sleep 6 && timeout 3 pw-profiler -o profile >/dev/null 2>&1 || true) &
    local profiler=$!
    $driver idle "$ours" 4 ring >/dev/null
    wait "$profiler"
    (cd "$pw" && exec timeout 300 pw-profiler -o ring-profile >/dev/null 2>&1) &
    profiler=$!
    sleep 1
    BENCH_MONITOR=graph LC_ALL=C.UTF-8 $bin/bench/bench_ring 12 >"$pw/ring"
    kill "$profiler" 2>/dev/null || true
    wait "$profiler" || true
    echo
    echo "On PipeWire at 48 kHz, per second, the program and, over the same seconds, the sound server,"
    echo "all three processes and each:"
    echo
    row "Program, state | CPU, % of a core | wake-ups | sound server CPU, % | sound server wake-ups | pipewire wake-ups | wireplumber wake-ups | pipewire-pulse wake-ups | goal"
    row "---|---|---|---|---|---|---|---|---"
    row "«Будильник», idle | $(of pipewire-idle ours 3 | stats) | $(of pipewire-idle ours 4 | stats) | $(of pipewire-idle ours 8 | stats) | $(of pipewire-idle ours 9 | stats) | $(of pipewire-idle ours 11 | stats) | $(of pipewire-idle ours 13 | stats) | $(of pipewire-idle ours 15 | stats) | "
    row "«Будильник», ringing | $(of pipewire-idle ringing 3 | stats) | $(of pipewire-idle ringing 4 | stats) | $(of pipewire-idle ringing 8 | stats) | $(of pipewire-idle ringing 9 | stats) | $(of pipewire-idle ringing 11 | stats) | $(of pipewire-idle ringing 13 | stats) | $(of pipewire-idle ringing 15 | stats) | sound server ≤ 50"
    echo
    # The profiler's fourth column is the cycle's quantum in microseconds.
    echo "The graph's quantum while ringing (pw-profiler): $(awk '{ print $4 / 1000 }' "$pw/profile" | median) ms."
    echo
    echo "The ring in-process on PipeWire, ms:"
    echo
    row "Figure | value"
    row "---|---"
    row "a click through a stream of its own: its write to its first sample | $(figures "$pw/ring" click | stats)"
    row "ring: due moment to the ring's play call | $(figures "$pw/ring" ring | stats)"
    row "ring: due moment to first sample | $(figures "$pw/ring" sound | stats)"
    row "ring: its play call to its first sample | $(figures "$pw/ring" latency | stats)"
    row "ring: its play call to its first sample, in cycles of the graph | $(paste <(figures "$pw/ring" latency) <(figures "$pw/ring" cycle) | awk '{ print $1 / $2 }' | stats)"
    row "ring: the cycle of the graph that carried its first sample | $(figures "$pw/ring" cycle | stats)"
    repeat_rows "$pw/ring"
    echo
    # Each quantum the graph ran at over the run, with how many of its cycles ran at it.
    echo "The graph's quanta over that run (pw-profiler), ms and cycles: $(awk '{ n[$4 / 1000]++ } END { for (q in n) printf "%s×%d ", q, n[q] }' "$pw/ring-profile")"
}

ours=$bin/budilnik
if [ "${1:-}" = pipewire ]; then
    pipewire_part
    exit 0
fi
declare -A program=([ours]=$ours [window]=$bin/bench/bare_window [shape]=$bin/bench/bare_shape
    [timers]=$bin/bench/bare_timers [clock]=$bin/bench/bare_clock
    [glyph]="$bin/bench/bare_clock glyph" [label]="$bin/bench/bare_clock label"
    [apart]="$bin/bench/bare_clock apart" [ktimer]=/usr/bin/ktimer [clocks]=/usr/bin/gnome-clocks)
echo "Measuring; this takes about half an hour." >&2

# Each line of a results file: round, program, then the figures.
for round in $(seq 60); do
    for p in ours window shape ktimer clocks; do
        echo "$round $p $($driver startup "${program[$p]}")" >>"$work/startup"
    done
done
for round in 1 2 3; do
    for p in ours window shape ktimer clocks; do
        echo "$round $p $($driver memory "${program[$p]}")" >>"$work/memory"
    done
    for p in ours timers clock glyph label apart ktimer clocks; do
        echo "$round $p $($driver idle "${program[$p]}" 20)" >>"$work/idle"
    done
    echo "$round counting $($driver idle "$ours" 20 count)" >>"$work/idle"
    echo "$round ringing $($driver idle "$ours" 10 ring)" >>"$work/idle"
done
echo "1 hidden $($driver idle "$ours" 120 hidden)" >>"$work/idle"
$driver rings "$ours" 50 >"$work/rings"
$driver late "$ours" 24 >"$work/late"
# The in-process harness prints its figures for the tools.
LC_ALL=C.UTF-8 $bin/bench/bench_ring 24 >"$work/ring"

# Instructions a second on valgrind's simulated CPU, over twenty seconds: the program while
# counting, and the bare Qt clock with a big label that changes each second, with the clock
# and apart from it.
instructions() {
    rm -f "$work"/callgrind.*
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/callgrind.%p" \
        "$@" >/dev/null 2>&1 &
    local grind=$!
    sleep 15
    if [ "$1" = "$ours" ]; then
        xdotool search --sync --onlyvisible --name '^Будильник$' windowfocus --sync \
            key --delay 100 Tab Tab Tab ctrl+a type --delay 100 3600
        xdotool key --delay 100 shift+Tab shift+Tab shift+Tab space
        sleep 5
    fi
    callgrind_control -i on "$grind" >/dev/null
    sleep 20
    callgrind_control -d "$grind" >/dev/null
    kill "$grind"
    wait "$grind" 2>/dev/null || true
    cat "$work"/callgrind.*.[0-9]* | awk '/^summary:/ { s += $2 } END { printf "%.0f", s / 20 }'
}
instructions_ours=$(instructions "$ours")
instructions_label=$(instructions $bin/bench/bare_clock label)
instructions_apart=$(instructions $bin/bench/bare_clock apart)

echo
echo "Start-up and memory, beside a bare Qt 6 window, the same window's shape (menu, fonts,"
echo "edits, labels, status bar) with nothing behind it, and the peers:"
echo
row "Figure | «Будильник» | bare window | window's shape | KTimer | GNOME Clocks | ours / window | ours / shape | goal"
row "---|---|---|---|---|---|---|---|---"
# Start-up is judged by the first frame, when the user sees the window: by its map a program
# may not yet have done all that its first frame needs.
for c in 5 6 3 4; do
    name=$(sed -n "$((c - 2))p" <<<$'start-up to window mapped, ms\nCPU time by then, all threads, ms\nstart-up to first frame drawn, ms\nCPU time by then, all threads, ms')
    goal=$([ "$c" = 5 ] && echo "≤ 1.1× shape" || echo "")
    row "$name | $(of startup ours $c | stats) | $(of startup window $c | stats) | $(of startup shape $c | stats) | $(of startup ktimer $c | stats) | $(of startup clocks $c | stats) | $(ratios startup window $c) | $(ratios startup shape $c) | $goal"
done
for c in 3 4 5; do
    name=$(sed -n "$((c - 2))p" <<<$'RSS after 10 s, KiB\nPSS after 10 s, KiB\nUSS after 10 s, KiB')
    goal=$([ "$c" = 5 ] && echo "≤ 1.25× window" || echo "")
    row "$name | $(of memory ours $c | stats) | $(of memory window $c | stats) | $(of memory shape $c | stats) | $(of memory ktimer $c | stats) | $(of memory clocks $c | stats) | $(ratios memory window $c) | $(ratios memory shape $c) | $goal"
done
echo
echo "Memory of «Будильник» after rings (RSS, PSS, USS, KiB): after the first, $(sed -n 's/^first //p' "$work/rings"); after 50, $(sed -n 's/^after //p' "$work/rings")."
echo
echo "Cost per second, the program and, over the same seconds, the X server and the sound server:"
echo
row "Program, state | CPU, % of a core | wake-ups | preemptions | X server CPU, % | X server wake-ups | sound server CPU, % | sound server wake-ups | goal"
row "---|---|---|---|---|---|---|---|---"
for p in ours timers clock glyph label apart ktimer clocks counting ringing hidden; do
    name=$(awk -v p="$p" -F= '$1 == p { print $2 }' <<<$'ours=«Будильник», idle\ntimers=bare Qt, the three timers\nclock=bare Qt clock, status bar\nglyph=bare Qt clock, one glyph\nlabel=bare Qt clock and a big label changing each second\napart=the same, the label changing half a second after the clock\nktimer=KTimer, idle\nclocks=GNOME Clocks, idle\ncounting=«Будильник», counting\nringing=«Будильник», ringing\nhidden=«Будильник», counting, window unmapped')
    goal=$(awk -v p="$p" -F= '$1 == p { print $2 }' <<<$'ours=sound server within 1 a second of its own idle\ncounting=≤ 0.06 %\nringing=≤ 10, sound server ≤ 50\nhidden=≤ 1 a minute')
    row "$name | $(of idle "$p" 3 | stats) | $(of idle "$p" 4 | stats) | $(of idle "$p" 5 | stats) | $(of idle "$p" 6 | stats) | $(of idle "$p" 7 | stats) | $(of idle "$p" 8 | stats) | $(of idle "$p" 9 | stats) | $goal"
done
echo
echo "Instructions a second while counting (callgrind): $instructions_ours; the bare Qt clock and a"
echo "big label changing each second: $instructions_label, and with the label changing half a"
echo "second after the clock: $instructions_apart (goal ≤ 200000)."
echo
echo "Timing, ms:"
echo
row "Figure | value | goal"
row "---|---|---"
row "ring, real executable: due moment (XTEST press + span) to first sample in the monitor | $(figures "$work/late" late | stats) | [0, +3]"
row "the monitor's mapping: the least time from a click's write to its onset, taken off every onset; beside the real executable, in-process | $(figures "$work/late" offset), $(figures "$work/ring" offset) | "
row "ring, in-process: due moment to the ring's play call | $(figures "$work/ring" ring | stats) | [0, +2]"
row "ring, in-process: due moment to first sample | $(figures "$work/ring" sound | stats) | [0, +3]"
repeat_rows "$work/ring" "±1"
row "ring, in-process: its play call to its first sample | $(figures "$work/ring" latency | stats) | "
row "preview with the stream closed: play call to first sample | $(figures "$work/ring" preview | stats) | ≤ 30"
row "duration of the play call | $(figures "$work/ring" call | stats) | "
pipewire_part
