#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# How strong the offscreen unit tests are: each mutation below changes one rule of the program
# in a scratch copy of the tree, which is built and tested; a mutation the tests do not notice
# has survived, and shows a rule no test holds. A rule of the sound back end that only a real
# sound server shows is also tested there, by the groups of tst_pulse its mutation names.
#   scripts/mutate.sh [work dir] [name filter]
# The work dir (default /tmp/mutate-work) holds the copy and its build, and is made afresh; the
# filter (a grep -E pattern) picks mutations by their names. Prints each mutation's fate
# (killed, survived, or stillborn where it does not build) and the tally.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/mutate-work}
filter=${2:-.}
tests=(tst_timer tst_sysutils tst_mainwindow tst_alarm tst_sound tst_guard tst_pulse_limits)

names=()
files=()
edits=()
suites=()
# A mutation: its name, the file, the sed script that makes it (applied with sed -E), and the
# tests beside the unit tests that run on it, if any.
m() {
    names+=("$1")
    files+=("$2")
    edits+=("$3")
    suites+=("${4:-}")
}

# The regional settings and the number conversion.
m flag-zero-always runtime/SysUtils.cpp "s/: hour->flag == u'0';/: true;/"
m twelve-hour-pads-blank runtime/SysUtils.cpp \
    "s/zeroUnlessFlagged = hour->conversion == u'H' \|\| hour->conversion == u'I'/zeroUnlessFlagged = hour->conversion == u'H'/"
m k-is-no-hour runtime/SysUtils.cpp 's/oneOf\(next, u"HkIl"\)/oneOf(next, u"HIl")/'
m marker-in-front-flipped runtime/SysUtils.cpp 's/markerAt < hour->at/markerAt > hour->at/'
m one-marker-is-enough runtime/SysUtils.cpp \
    's/s.amString.isEmpty\(\) && s.pmString.isEmpty\(\)/s.amString.isEmpty() || s.pmString.isEmpty()/'
m separator-after-hour-dropped runtime/SysUtils.cpp 's/if \(next > hour->end\)/if (false)/'
m noon-is-morning runtime/SysUtils.cpp 's/const bool afternoon = hour >= 12;/const bool afternoon = hour > 12;/'
m midnight-is-zero runtime/SysUtils.cpp 's/            hour = 12;/            hour = 0;/'
m reached-late runtime/SysUtils.cpp 's/return now >= target - 0.001/return now >= target + 0.001/'
m clock-wakes-at-the-boundary runtime/SysUtils.cpp 's/: msecs\) \+ 1;/: msecs);/'
m span-wakes-at-the-boundary runtime/SysUtils.cpp 's/fmod\(msecs, 1000.0L\)\) \+ 1;/fmod(msecs, 1000.0L));/'
m last-second-wakes-early runtime/SysUtils.cpp 's/return qint64\(std::ceil\(msecs\)\);/return qint64(msecs);/'
m span-rounded-down runtime/SysUtils.cpp 's/return std::round\(days \* msecsPerDay \* 1000\)/return std::floor(days * msecsPerDay * 1000)/'
m span-seconds-rounded-up runtime/SysUtils.cpp 's/std::floor\(msecs \/ 1000\) : 0/std::ceil(msecs \/ 1000) : 0/'
m exponent-one-hour-later runtime/SysUtils.cpp 's/if \(hours >= longestExactHours\)/if (hours > longestExactHours)/'
m exponent-rounded-up runtime/SysUtils.cpp 's/tenths = std::floor\(tenths \* \(1 \+ 1e-15L\)\);/tenths = std::round(tenths);/'
m exponent-without-slack runtime/SysUtils.cpp 's/tenths \* \(1 \+ 1e-15L\)/tenths/'
m exponent-without-separator runtime/SysUtils.cpp "s/text.replace\(u'.', settings.decimalSeparator\);//"
m exponent-needs-no-digits runtime/SysUtils.cpp 's/valid = exponentDigits > 0;/valid = exponentDigits >= 0;/'
m no-minus-sign runtime/SysUtils.cpp "0,/text\[i\] == u'\+' \|\| text\[i\] == u'-'/s//text[i] == u'+'/"
m tab-is-no-blank runtime/SysUtils.cpp "s/return c == u' ' \|\| c == u'\\\\t';/return c == u' ';/"
m largest-double-refused runtime/SysUtils.cpp 's/std::fabs\(value\) <= DBL_MAX/std::fabs(value) < DBL_MAX/'
m quote-one-longer runtime/SysUtils.cpp 's/constexpr int longest = 40;/constexpr int longest = 41;/'
m quote-not-shortened runtime/SysUtils.cpp "s/const QString quoted = end < text.size\\(\\) \\? text.left\\(end\\) \\+ u'…' : text;/const QString quoted = text;/"

# The timer component.
m late-tick-after-disable runtime/Timer.cpp '/A wake-up that was on its way/{n;s/if \(!m_enabled\)/if (false)/}'
m beat-skipped runtime/Timer.cpp 's/\/ m_interval \+ 1\) \* m_interval/\/ m_interval + 2) * m_interval/'
# Equivalent: a tick that is not idle comes at its beat or after it, never before (virtual time
# and the boot clock's absolute wake-ups alike), so qMax(now, m_beat) is now.
m rhythm-from-now runtime/Timer.cpp 's/beatAfter\(wasIdle \? now : qMax\(now, m_beat\)\)/beatAfter(now)/'
m zero-interval-ticks runtime/Timer.cpp 's/if \(!m_enabled \|\| m_interval == 0 \|\| m_idle/if (!m_enabled || m_idle/'
m enable-again-keeps-idle runtime/Timer.cpp 's/^            forgetIdle\(\);/            ;/'
m idle-wake-rounded-down runtime/Timer.cpp 's/std::ceil\(now \+ std::max\(0.0, msecs\)\)/std::floor(now + std::max(0.0, msecs))/'
m due-ignored runtime/Timer.cpp 's/m_wakeup->arm\(std::min\(double\(m_wake\), m_due\)\);/m_wakeup->arm(double(m_wake));/'
m unseen-window-keeps-beat runtime/Timer.cpp 's/if \(m_idle && !windowSeen\(\)\)/if (m_idle \&\& false)/'
# Equivalent in what is seen: m_wake is when the shown text next changes; a window seen again
# before it still shows what is true, and one seen again after it has a wake-up in the past,
# which comes at once anyway. Only a wake-up is saved.
m seen-again-waits runtime/Timer.cpp 's/m_wake = std::min\(m_wake, rt::clock\(\).steadyMsecs\(\)\);/;/'
m same-interval-restarts runtime/Timer.cpp 's/if \(interval == m_interval\)/if (false)/'
m switch-not-told runtime/Timer.cpp 's/if \(m_onSwitch\)/if (false)/'

# The handler guard.
m std-exception-escapes runtime/Application.cpp 's/catch \(const std::exception &e\) \{/catch (const Exception \&e2) { const auto \&e = e2;/'
m lone-cr-kept runtime/Application.cpp 's/^    shown.replace\(QRegularExpression.*//'

# The main window's handlers.
m minutes-one-off forms/Unit1.cpp 's/minutes \/ 1440/minutes \/ 1441/'
m seconds-one-off forms/Unit1.cpp 's/seconds \/ 86400/seconds \/ 86401/'
m target-on-the-wall-clock forms/Unit1.cpp 's/AlarmTime = rt::countdownTime\(\) \+ AlarmTime;/AlarmTime = rt::timeOfDay() + AlarmTime;/'
m no-stream-expected forms/Unit1.cpp 's/^    audio::expect\(audio::Expected::playIn\(rt::dueIn/    (void)((rt::dueIn/'
m no-repeats forms/Unit1.cpp 's/^        Timer2.setEnabled\(true\);//'
m countdown-goes-on forms/Unit1.cpp 's/^        Timer1.setEnabled\(false\);//'
m ring-without-sound forms/Unit1.cpp 's/^        PlaySoundA\(ringClip/        (void)(ringClip/'
m stop-keeps-counting forms/Unit1.cpp '/void TForm1::Button2Click/,/^}/s/^    Timer1.setEnabled\(false\);//'
m stop-keeps-stream forms/Unit1.cpp 's/^    audio::expect\(audio::Expected::nothing\(\)\);//'
m stop-keeps-minutes forms/Unit1.cpp 's/^    Edit2->setText\(QStringLiteral\("0"\)\);//'
m repeat-keeps-interval forms/Unit1.cpp 's/^        Timer2.setInterval\(sound->interval\);//'
m unknown-index-repeats-gzvuk forms/Unit1.cpp 's/sound \? sound->clip : "ZdKuznica0"/sound ? sound->clip : "Gzvuk"/'
m repeats-told-nothing forms/Unit1.cpp 's/^    audio::expect\(audio::Expected::repeatsEvery\(Timer2.interval\(\)\)\);//'
m clock-indent-short forms/Unit1.cpp 's/QStringLiteral\("   "\) \+ rt::timeToStr/QStringLiteral("  ") + rt::timeToStr/'
m clock-wakes-every-beat forms/Unit1.cpp 's/^    Timer3.idleFor\(rt::timeTextChangesIn\(now\)\);//'
m countdown-wakes-every-beat forms/Unit1.cpp 's/^    Timer1.idleFor\(rt::durationTextChangesIn\(left\), rt::dueIn\(left\)\);//'
m start-volume-one-off forms/Unit1.cpp 's/\| audio::startLevel\);/| (audio::startLevel + 1));/'
# Equivalent: «Ok» closes the window, and every way of closing it ends in FormClose, which
# stops the repeats too.
m ok-keeps-repeats forms/Unit2.cpp '/void TForm2::Button1Click/,/^}/s/^    Form1->Timer2.setEnabled\(false\);//'
m closing-keeps-repeats forms/Unit2.cpp '/void TForm2::FormClose/,/^}/s/^    Form1->Timer2.setEnabled\(false\);//'
m alarm-leaves-main-minimized forms/Unit2.cpp 's/^        Form1->showNormal\(\);/        ;/'
m volume-one-off forms/Unit3.cpp 's/TrackBar1->value\(\) \* levelPerStep/TrackBar1->value() * (levelPerStep + 1)/'
m volume-right-shifted forms/Unit3.cpp 's/DWORD\(level\) << 16/DWORD(level) << 15/'
m volume-caption-kept forms/Unit3.cpp 's/^    GroupBox1->setTitle\(QString::number\(TrackBar1->value\(\)\)\);//'
m volume-only-without-device forms/Unit3.cpp 's/== MMSYSERR_NOERROR &&/!= MMSYSERR_NOERROR \&\&/'
m gzvuk-interval-one-off forms/Unit4.cpp 's/\{"Gzvuk", 600\}/{"Gzvuk", 601}/'
m choice-ignored forms/Unit4.cpp 's/^    SoundIndex = std::uint8_t\(ComboBox1->itemIndex\(\)\);//'

# The sound interface and the WAV reader.
m sound-without-resource-flag audio/MMSystem.cpp 's/\(fdwSound & SND_RESOURCE\) != SND_RESOURCE/false/'
m right-volume-shifted audio/MMSystem.cpp 's/dwVolume >> 16/dwVolume >> 15/'
m caps-any-size audio/MMSystem.cpp 's/cbwoc < sizeof\(WAVEOUTCAPSA\)/cbwoc < 1/'
m caps-without-device audio/MMSystem.cpp 's/if \(!backend \|\| !backend->deviceReady\(\)\)/if (!backend)/'
m clip-names-by-case audio/AudioBackend.cpp 's/Qt::CaseInsensitive/Qt::CaseSensitive/'
m odd-chunk-unpadded audio/Wave.cpp 's/ \+ \(size & 1\);/;/'
m riff-size-at-the-end audio/Wave.cpp 's/if \(riffEnd > file.size\(\)\)/if (riffEnd >= file.size())/'
m eight-bit-scaled-short audio/Wave.cpp 's/\(p\[0\] - 128\) \* 256/(p[0] - 128) * 255/'
m partial-frame-kept audio/Wave.cpp 's/if \(wave.data.size\(\) % frameBytes != 0\)/if (false)/'
m short-format-kept audio/Wave.cpp 's/if \(size < 16 \|\| le16/if (size < 14 || le16/'

# The sound back end.
m plan-forgotten-on-close audio/PulseBackend.cpp 's/^    setStream\(lock, Stream::Closed\);/    setStream(lock, Stream::Closed); m_plan.openUntil = 0;/'
m no-reconnect-while-expected audio/PulseBackend.cpp 's/arm\(lock, m_openTimer, pulse::rtclock_now\(\) \+ reconnectAfter\);/(void)reconnectAfter;/'
m call-off-keeps-a-repeat audio/PulseBackend.cpp \
    's/const int last = std::max\(m_beat.called, m_beat.at\(taken\)\);/const int last = std::max(m_beat.called, m_beat.at(taken) + 1);/' \
    tst_pulse.repeats
m close-ignores-the-sinks-delay audio/PulseBackend.cpp 's/^    if \(self->m_sounding\) \{/    if (false) {/' tst_pulse.latency
m levels-swapped audio/PulseBackend.cpp 's/samples\[2 \* at\] \* std::int32_t\(m_soundingLeft\)/samples[2 * at] * std::int32_t(m_soundingRight)/' \
    tst_pulse.clips
m late-ring-waits-for-the-windows audio/PulseBackend.cpp 's/^    self->playNow\(lock, \*self->m_plan.clip\);/    ;/' \
    tst_endtoend.input
m late-play-from-its-start audio/PulseBackend.cpp 's/^        m_frames.countFrom\(-from\);/        from = 0;/' tst_pulse.onsets

src=$work/src
build=$work/build
rm -rf "$work"
mkdir -p "$src"
git ls-files -z | xargs -0 cp --parents -t "$src"
# The clips, pictures and generated sources are made by the build as usual; a light
# optimisation keeps each build short.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O1 >"$work/configure.log"

run_tests() {
    local extra=${1:-} targets=("${tests[@]}") names=("${tests[@]}")
    if [[ -n $extra ]]; then
        read -ra more <<<"$extra"
        names+=("${more[@]}")
        targets+=(isolated budilnik refuse_timerfd)
        for suite in "${more[@]}"; do
            suite=${suite%%.*}
            targets+=("${suite%_pipewire}")
        done
    fi
    ninja -C "$build" "${targets[@]}" >"$work/build.log" 2>&1 || return 2
    # The offscreen tests need no display and no bus: with none, the program says nothing.
    # The sound groups start their own bus and servers.
    (cd "$build" && DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus \
        ctest --timeout 120 -j"$(nproc)" -R "^($(IFS='|'; echo "${names[*]}" | sed 's/\./\\./g'))\$" \
            >"$work/test.log" 2>&1) ||
        return 1
    return 0
}

# Every mutation must still find its place in the tree before any is run.
for i in "${!names[@]}"; do
    if sed -E -e "${edits[$i]}" "$src/${files[$i]}" | cmp -s - "$src/${files[$i]}"; then
        echo "the mutation ${names[$i]} no longer applies to ${files[$i]}" >&2
        exit 1
    fi
done

if ! run_tests; then
    echo "the unmutated tree fails its tests: see $work" >&2
    exit 1
fi

killed=0 survived=0 stillborn=0
survivors=()
for i in "${!names[@]}"; do
    name=${names[$i]}
    grep -qE -- "$filter" <<<"$name" || continue
    file=$src/${files[$i]}
    cp "$file" "$work/pristine"
    sed -E -i -e "${edits[$i]}" "$file"
    set +e
    run_tests "${suites[$i]}"
    rc=$?
    set -e
    case $rc in
    0)
        survived=$((survived + 1))
        survivors+=("$name")
        echo "survived   $name"
        ;;
    1)
        killed=$((killed + 1))
        echo "killed     $name ($(grep -E '^ *[0-9]+/[0-9]+ Test +#' "$work/test.log" |
            grep -v ' Passed ' | grep -oE 'tst_[a-z_]+(\.[a-z]+)?' | paste -sd ' '))"
        ;;
    *)
        stillborn=$((stillborn + 1))
        echo "stillborn  $name"
        ;;
    esac
    cp "$work/pristine" "$file"
done
# The last build is of the unmutated tree again, so that the work dir can be rerun from.
run_tests >/dev/null || true
echo "killed $killed, survived $survived, stillborn $stillborn${survivors[*]:+: survivors ${survivors[*]}}"
