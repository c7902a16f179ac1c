// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

// Milliseconds on the boot clock, which the benchmarks time everything on.
inline double bootMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// The first of the onsets at or after a moment, less 50 ms for the mapping's own error; NaN
// when there is none.
inline double firstOnsetAfter(const std::vector<double> &onsets, double moment)
{
    for (double onset : onsets) {
        if (onset >= moment - 50)
            return onset;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Tells, frame by frame at a rate, where a sound starts after at least 100 ms of silence.
class OnsetFinder
{
public:
    explicit OnsetFinder(long rate) : m_least(rate / 10) {}
    bool startsAt(bool sound)
    {
        const bool onset = sound && m_silent >= m_least;
        m_silent = sound ? 0 : m_silent + 1;
        return onset;
    }

private:
    long m_least;
    long m_silent = 0;
};

// What records the null sink's monitor, as the boot-clock times of each sound that starts after
// at least 100 ms of silence, and the clicks that check how it places them.
class Recorder
{
public:
    virtual ~Recorder() = default;
    virtual std::vector<double> onsets() = 0;

    // Writes count clicks through a playback stream of its own, at moments a random part of
    // a second apart, and returns the moments they were written. The stream asks the sink for
    // 2 ms, as the alarm's stream does at a ring, and starts each click on the sink's next
    // block: none sounds before it is written, and the earliest of many within a fraction of a
    // block after. The least time from a write to its onset, heard()'s offset, is therefore
    // the mapping's own error where the onsets are placed by reads.
    std::vector<double> writeClicks(int count)
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 22050, 2};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = 44 * 4;
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(-1);
        pa_simple *s = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, "test_sink", "click",
                                     &format, nullptr, &attr, nullptr);
        std::vector<double> written;
        if (!s)
            return written;
        const std::vector<std::int16_t> click(441 * 2, 8000);
        std::mt19937 random(11);
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<int>(300000, 600000)(random)));
            written.push_back(bootMs());
            pa_simple_write(s, click.data(), click.size() * sizeof(click[0]), nullptr);
        }
        pa_simple_drain(s, nullptr);
        pa_simple_free(s);
        return written;
    }
    // The onsets as they sounded, for clicks written at these moments, and the least time from
    // a click's write to its onset. Where the onsets are placed by reads, that is the mapping's
    // own error (what it puts after, or below zero before, the moment a frame sounds), and it
    // is taken off every onset.
    struct Heard {
        double offset = std::numeric_limits<double>::infinity();
        std::vector<double> onsets;
    };
    Heard heard(const std::vector<double> &clicks)
    {
        Heard heard;
        heard.onsets = onsets();
        for (double at : clicks)
            heard.offset = std::min(heard.offset, firstOnsetAfter(heard.onsets, at) - at);
        if (placesByReads()) {
            for (double &onset : heard.onsets)
                onset -= heard.offset;
        }
        return heard;
    }

protected:
    // Whether the onsets are placed by the moments of reads, whose error the clicks show and
    // heard() takes off, rather than by the graph's own clock.
    virtual bool placesByReads() const { return true; }
};

// Records the null sink's monitor and maps each frame to the boot clock: every read gives the
// moment its last frame was taken (the read's time less the latency the server reports); the
// slope of a straight line through all of them corrects the sink clock's drift against the
// boot clock, and the reads near each onset place it there, smoothing their jitter.
class Monitor final : public Recorder
{
public:
    Monitor() : m_thread([this] { run(); }) {}
    ~Monitor()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<double> onsets() override
    {
        std::lock_guard lock(m_mutex);
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = double(m_reads.size());
        for (const auto &[frames, at] : m_reads) {
            sx += frames;
            sy += at;
            sxx += frames * frames;
            sxy += frames * at;
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double offset = (sy - slope * sx) / n;
        // The line's place near each onset, from the reads of the 0.45 s before it and the
        // 0.15 s after (the whole run's where there are none): how late the server reports what was
        // read varies with how the sink renders, which the streams playing at each moment set, and
        // the alarm's stream renders the same from half a second before its ring to its first
        // repeat.
        std::vector<double> times;
        for (double frame : m_onsets) {
            std::vector<double> near;
            for (const auto &[frames, at] : m_reads) {
                if (frames >= frame - 0.45 * 22050 && frames <= frame + 0.15 * 22050)
                    near.push_back(at - slope * frames);
            }
            if (near.empty()) {
                times.push_back(offset + slope * frame);
                continue;
            }
            std::nth_element(near.begin(), near.begin() + near.size() / 2, near.end());
            times.push_back(near[near.size() / 2] + slope * frame);
        }
        return times;
    }

private:
    void run()
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 22050, 2};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = 256 * 4;
        pa_simple *s = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, "test_sink.monitor",
                                     "monitor", &format, nullptr, &attr, nullptr);
        if (!s)
            return;
        std::int16_t chunk[256 * 2];
        OnsetFinder onset(22050);
        double frames = 0;
        while (!m_stop) {
            if (pa_simple_read(s, chunk, sizeof(chunk), nullptr) < 0)
                break;
            const double at = bootMs() - double(pa_simple_get_latency(s, nullptr)) / 1000;
            std::lock_guard lock(m_mutex);
            for (int frame = 0; frame < 256; ++frame) {
                const bool sound = chunk[2 * frame] != 0 || chunk[2 * frame + 1] != 0;
                if (onset.startsAt(sound))
                    m_onsets.push_back(frames + frame);
            }
            frames += 256;
            m_reads.emplace_back(frames, at);
        }
        pa_simple_free(s);
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::pair<double, double>> m_reads;
    std::vector<double> m_onsets;
    std::thread m_thread;
};
