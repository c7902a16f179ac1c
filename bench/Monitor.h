// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <mutex>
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

// Records the null sink's monitor and maps each frame to the boot clock: every read gives the
// moment its last frame was taken (the read's time less the latency the server reports); a
// straight line through all of them corrects the sink clock's drift against the boot clock
// and smooths the reads' jitter.
class Monitor
{
public:
    Monitor() : m_thread([this] { run(); }) {}
    ~Monitor()
    {
        m_stop = true;
        m_thread.join();
    }
    // The boot-clock times of each sound that starts after at least 100 ms of silence.
    std::vector<double> onsets()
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
        std::vector<double> times;
        for (double frame : m_onsets)
            times.push_back(offset + slope * frame);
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
        long silent = 0;
        double frames = 0;
        while (!m_stop) {
            if (pa_simple_read(s, chunk, sizeof(chunk), nullptr) < 0)
                break;
            const double at = bootMs() - double(pa_simple_get_latency(s, nullptr)) / 1000;
            std::lock_guard lock(m_mutex);
            for (int frame = 0; frame < 256; ++frame) {
                const bool sound = chunk[2 * frame] != 0 || chunk[2 * frame + 1] != 0;
                if (sound && silent >= 2205)
                    m_onsets.push_back(frames + frame);
                silent = sound ? 0 : silent + 1;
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
