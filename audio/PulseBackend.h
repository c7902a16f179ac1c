// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "audio/AudioBackend.h"

#include <QByteArray>

struct pa_context;
struct pa_defer_event;
struct pa_mainloop_api;
struct pa_server_info;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace audio
{

// Sounds the clips through the desktop's sound server (PulseAudio, or PipeWire through
// pipewire-pulse) on one playback stream of the program's own, open only around its plays:
// with no stream of ours the server sleeps. A play hands the whole clip to the server at once,
// with a little silence after it so that repeats never let the stream run dry; the next play
// writes over it from the sample sounding, which cuts the clip off. The levels scale the samples
// themselves, so the system's volumes and other programs' streams are left alone. With no server
// the program is silent; each play while disconnected tries to connect again, and the clip sounds
// once the stream is up.
class PulseBackend final : public AudioBackend
{
public:
    PulseBackend();
    ~PulseBackend() override;
    PulseBackend(const PulseBackend &) = delete;
    PulseBackend &operator=(const PulseBackend &) = delete;

    bool deviceReady() override;
    void play(const Clip &clip, std::uint16_t left, std::uint16_t right) override;
    void expectPlayIn(double msecs) override;

private:
    enum class State { Disconnected, Connecting, Ready };

    // Has the sound thread connect once it runs next, from onConnectSoon.
    void askToConnectLocked();
    void connectLocked();
    void disconnectLocked();
    void openStreamLocked();
    void closeStreamLocked();
    void writeLocked();
    void keepOpenLocked(std::uint64_t usecs);
    void armLocked(pa_time_event *timer, std::uint64_t at);
    void setState(State state);

    static void onConnectSoon(pa_mainloop_api *, pa_defer_event *, void *self);
    static void onContextState(pa_context *context, void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *server, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onOpenTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onCloseTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);

    // The program's desktop id, taken once: the sound thread may connect again later.
    QByteArray m_id;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_mainloop_api *m_api = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_defer_event *m_connectSoon = nullptr;
    // When the stream opens ahead of an expected play, and when it closes again.
    pa_time_event *m_openTimer = nullptr;
    pa_time_event *m_closeTimer = nullptr;

    // Under the sound thread's lock.
    State m_state = State::Disconnected;
    bool m_streamReady = false;
    // The sink buffer a new stream asks for, in microseconds, as suits the server.
    std::uint64_t m_openLatency = 0;
    // On the sound library's monotonic clock, in microseconds: when the stream opens for an
    // expected play (or never: all bits set), and until when it stays open.
    std::uint64_t m_openAt = std::uint64_t(-1);
    std::uint64_t m_openUntil = 0;

    // The clip to be written once the stream is up, at its levels.
    const Clip *m_pending = nullptr;
    std::uint16_t m_left = 0;
    std::uint16_t m_right = 0;
    // Samples in the stream's last write, clip and silence; the stream's writes so far (the
    // second gives it the longer sink buffer of a repeating stream).
    std::size_t m_lastWrite = 0;
    int m_writes = 0;
};

} // namespace audio
