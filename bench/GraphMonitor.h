// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Monitor.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

// Records the null sink's output through PipeWire itself and places each frame by the graph's
// own clock: the frames of a cycle are the ones the sink took in it, and the cycle's start is
// the moment the graph's driver gave it. So an onset is the start of the cycle that carried it
// plus its place within the cycle, with no mapping to estimate. The stream is taken at the
// graph's 48 kHz, so that no resampler lies between the sink and the frames, and asks for the
// graph's longest cycle, so that the pace is set by the streams measured rather than by it.
class GraphMonitor final : public Recorder
{
public:
    GraphMonitor()
    {
        pw_init(nullptr, nullptr);
        timespec monotonic{};
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        m_bootLessMonotonic =
            bootMs() - (double(monotonic.tv_sec) * 1000 + double(monotonic.tv_nsec) / 1e6);
        m_loop = pw_thread_loop_new("monitor", nullptr);
        pw_properties *props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                              PW_KEY_TARGET_OBJECT, "test_sink", PW_KEY_STREAM_CAPTURE_SINK, "true",
                              PW_KEY_NODE_LATENCY, "2048/48000", nullptr);
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "monitor", props,
                                        &m_events, this);
        std::uint8_t pod[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof(pod));
        spa_audio_info_raw raw{};
        raw.format = SPA_AUDIO_FORMAT_F32;
        raw.rate = Rate;
        raw.channels = 2;
        const spa_pod *params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
        pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                          PW_STREAM_FLAG_RT_PROCESS),
                          params, 1);
        pw_thread_loop_start(m_loop);
    }
    ~GraphMonitor() override
    {
        pw_thread_loop_stop(m_loop);
        pw_stream_destroy(m_stream);
        pw_thread_loop_destroy(m_loop);
        pw_deinit();
    }
    std::vector<double> onsets() override
    {
        std::lock_guard lock(m_mutex);
        return m_onsets;
    }
    // The length of the graph's cycle that carried each onset, in milliseconds.
    std::vector<double> cycles()
    {
        std::lock_guard lock(m_mutex);
        return m_cycles;
    }

protected:
    bool placesByReads() const override { return false; }

private:
    static constexpr std::uint32_t Rate = 48000;

    // Called in the graph's data thread within each cycle.
    static void process(void *data)
    {
        auto *self = static_cast<GraphMonitor *>(data);
        pw_buffer *b = pw_stream_dequeue_buffer(self->m_stream);
        if (!b)
            return;
        pw_time time{};
        pw_stream_get_time_n(self->m_stream, &time, sizeof(time));
        const spa_data &d = b->buffer->datas[0];
        const auto *samples = static_cast<const float *>(d.data);
        const std::uint32_t frames = d.chunk->size / (2 * sizeof(float));
        const double start = double(time.now) / 1e6 + self->m_bootLessMonotonic;
        {
            std::lock_guard lock(self->m_mutex);
            for (std::uint32_t frame = 0; frame < frames && samples; ++frame) {
                const bool sound = samples[2 * frame] != 0 || samples[2 * frame + 1] != 0;
                if (self->m_onset.startsAt(sound)) {
                    self->m_onsets.push_back(start + frame * 1000.0 / Rate);
                    self->m_cycles.push_back(frames * 1000.0 / Rate);
                }
            }
        }
        pw_stream_queue_buffer(self->m_stream, b);
    }

    const pw_stream_events m_events = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = process;
        return events;
    }();
    double m_bootLessMonotonic = 0;
    pw_thread_loop *m_loop = nullptr;
    pw_stream *m_stream = nullptr;
    std::mutex m_mutex;
    OnsetFinder m_onset{Rate};
    std::vector<double> m_onsets;
    std::vector<double> m_cycles;
};
