// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"

#include <QGuiApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstring>

namespace audio
{
namespace
{

const pa_sample_spec streamSpec{PA_SAMPLE_S16LE, outputRate, 2};
constexpr std::size_t frameBytes = 4;
// The silence written after each clip: longer than the pause between a clip and its repeat,
// so that a ringing stream never runs dry.
constexpr pa_usec_t trailTime = 100000;
// The sink's own buffer our stream asks for. A sink that cannot take back what it has taken
// starts a new clip only after that, so a stream opens with a short one and the first play
// sounds at once; a stream that repeats, as a ringing alarm does, asks for a longer one, so
// that the sink wakes less often, yet short enough to keep the repeats' rhythm within 10 ms.
constexpr pa_usec_t firstLatency = 2000;
constexpr pa_usec_t repeatLatency = 10000;
// PipeWire runs its whole graph at the shortest buffer any stream asks for, cut down to a
// power of two of frames: asked for 10 ms, it runs at 5.3 ms (256 frames at 48 kHz), where
// the graph drops samples when the machine is busy, and every other program's sound runs at
// that pace too. There a stream asks for 20 ms from its start, what PipeWire gives a
// PulseAudio client that asks for nothing in particular: the graph then runs at 10.7 to
// 11.6 ms, and the first play sounds up to that much later.
constexpr pa_usec_t graphLatency = 20000;
bool runsItsGraphAtOurPace(const pa_server_info *server)
{
    return server && server->server_name && std::strstr(server->server_name, "PipeWire");
}
// The server asks for more once this much has been played or written over since it last
// asked: more than a ring plays between two repeats, so that it rarely asks.
constexpr pa_usec_t requestAfter = 2000000;

// Without latency adjustment the server gives the sink what the target length leaves after
// twice the request size. Nothing is buffered before playing: what comes plays at once.
pa_buffer_attr bufferFor(pa_usec_t sinkLatency)
{
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.minreq = std::uint32_t(pa_usec_to_bytes(requestAfter, &streamSpec));
    attr.tlength = std::uint32_t(pa_usec_to_bytes(2 * requestAfter + sinkLatency, &streamSpec));
    attr.prebuf = 0;
    attr.fragsize = std::uint32_t(-1);
    return attr;
}
// The stream opens this long before an expected play, and stays open this long after the
// last play has sounded out.
constexpr pa_usec_t openAhead = 500000;
constexpr pa_usec_t lingerTime = 500000;

// Holds the sound thread's lock; its callbacks already hold it.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

PulseBackend::PulseBackend() : m_id(QGuiApplication::desktopFileName().toUtf8())
{
    // A server that goes away must not end the program through a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
    // The server is spoken to from a thread of ours, so that a play reaches it at once,
    // however long the program then takes before it comes back to its event loop: at a
    // ring, it goes on to build and show the alarm window.
    m_loop = pa_threaded_mainloop_new();
    m_api = pa_threaded_mainloop_get_api(m_loop);
    pa_threaded_mainloop_set_name(m_loop, "sound");
    pa_threaded_mainloop_start(m_loop);
    // It connects from there as well, at once: meanwhile the program builds its windows.
    Locked lock(m_loop);
    m_connectSoon = m_api->defer_new(m_api, &PulseBackend::onConnectSoon, this);
}

PulseBackend::~PulseBackend()
{
    {
        Locked lock(m_loop);
        m_api->defer_free(m_connectSoon);
        disconnectLocked();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

bool PulseBackend::deviceReady()
{
    Locked lock(m_loop);
    if (m_state == State::Disconnected)
        askToConnectLocked();
    return m_state == State::Ready;
}

void PulseBackend::play(const Clip &clip, std::uint16_t left, std::uint16_t right)
{
    Locked lock(m_loop);
    m_pending = &clip;
    m_left = left;
    m_right = right;
    if (m_streamReady)
        writeLocked();
    else
        openStreamLocked();
}

void PulseBackend::expectPlayIn(double msecs)
{
    Locked lock(m_loop);
    // A play more than a year away (or none) opens the stream only when it comes.
    constexpr double longest = 365.0 * 86400 * 1000;
    const bool expected = msecs >= 0 && msecs <= longest;
    const pa_usec_t in = expected ? pa_usec_t(msecs * PA_USEC_PER_MSEC) : 0;
    m_openAt =
        expected ? pa_rtclock_now() + (in > openAhead ? in - openAhead : 0) : PA_USEC_INVALID;
    if (m_state == State::Disconnected)
        askToConnectLocked();
    else
        armLocked(m_openTimer, m_openAt);
}

void PulseBackend::armLocked(pa_time_event *timer, std::uint64_t at)
{
    if (m_context && timer)
        pa_context_rttime_restart(m_context, timer, at);
}

void PulseBackend::onOpenTime(pa_mainloop_api *, pa_time_event *timer, const struct timeval *,
                              void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    self->m_openAt = PA_USEC_INVALID;
    self->armLocked(timer, PA_USEC_INVALID);
    // Open until a little after the play is due; the play itself keeps it open longer.
    self->keepOpenLocked(openAhead + lingerTime);
    self->openStreamLocked();
}

void PulseBackend::onCloseTime(pa_mainloop_api *, pa_time_event *timer, const struct timeval *,
                               void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    self->armLocked(timer, PA_USEC_INVALID);
    self->closeStreamLocked();
}

void PulseBackend::keepOpenLocked(std::uint64_t usecs)
{
    const std::uint64_t until = pa_rtclock_now() + usecs;
    if (until <= m_openUntil)
        return;
    m_openUntil = until;
    armLocked(m_closeTimer, m_openUntil);
}

void PulseBackend::askToConnectLocked()
{
    m_api->defer_enable(m_connectSoon, 1);
}

void PulseBackend::onConnectSoon(pa_mainloop_api *api, pa_defer_event *event, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    api->defer_enable(event, 0);
    // The sound library's messages are only ever logged, never shown; in the user's language
    // it would load its own catalogue and the C library's, a quarter of a MiB, to word them.
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
    uselocale(plain);
    if (self->m_state == State::Disconnected)
        self->connectLocked();
}

void PulseBackend::connectLocked()
{
    disconnectLocked();
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Будильник");
    // The clips are small, so they go through the socket: in shared memory, the server
    // would hand back each block a new play writes over, and wake the sound thread a second
    // time for every repeat.
    pa_proplist_sets(props, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    if (!m_id.isEmpty()) {
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, m_id.constData());
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, m_id.constData());
    }
    // No media role: the sound servers keep a volume and mute per role, and a desktop's
    // "system sounds" slider sets that of events, which must not silence an alarm. Without
    // a role the stream keeps a volume of its own, under the program's id.
    m_context = pa_context_new_with_proplist(m_api, "Будильник", props);
    pa_proplist_free(props);
    pa_context_set_state_callback(m_context, &PulseBackend::onContextState, this);
    m_openTimer = pa_context_rttime_new(m_context, m_openAt, &PulseBackend::onOpenTime, this);
    m_closeTimer =
        pa_context_rttime_new(m_context, PA_USEC_INVALID, &PulseBackend::onCloseTime, this);
    setState(State::Connecting);
    // Never start a server of our own: without one the program simply stays silent.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        setState(State::Disconnected);
}

void PulseBackend::disconnectLocked()
{
    closeStreamLocked();
    for (pa_time_event **timer : {&m_openTimer, &m_closeTimer}) {
        if (*timer)
            m_api->time_free(*timer);
        *timer = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

void PulseBackend::setState(State state)
{
    m_state = state;
    if (state == State::Disconnected) {
        m_pending = nullptr;
        closeStreamLocked();
    }
}

void PulseBackend::openStreamLocked()
{
    if (m_state == State::Disconnected)
        askToConnectLocked();
    if (m_state != State::Ready || m_stream)
        return;
    const pa_buffer_attr attr = bufferFor(m_openLatency);
    m_stream = pa_stream_new(m_context, "Будильник", &streamSpec, nullptr);
    m_lastWrite = 0;
    m_writes = 0;
    pa_stream_set_state_callback(m_stream, &PulseBackend::onStreamState, this);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, pa_stream_flags_t(0), nullptr,
                                   nullptr) < 0)
        closeStreamLocked();
}

void PulseBackend::closeStreamLocked()
{
    m_streamReady = false;
    m_openUntil = 0;
    armLocked(m_closeTimer, PA_USEC_INVALID);
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseBackend::writeLocked()
{
    if (!m_pending || !m_streamReady)
        return;
    const std::vector<std::int16_t> &samples = m_pending->samples;
    m_pending = nullptr;
    // At least as long as the last write, so that no tail of the clip cut off is left beyond.
    const std::size_t total =
        std::max(samples.size() + pa_usec_to_bytes(trailTime, &streamSpec) / sizeof(std::int16_t),
                 m_lastWrite);
    m_lastWrite = total;
    keepOpenLocked(pa_bytes_to_usec(total * sizeof(std::int16_t), &streamSpec) + lingerTime);
    std::size_t position = 0;
    // The first part is written from the sample the server plays next, over what it holds.
    pa_seek_mode_t seek = PA_SEEK_RELATIVE_ON_READ;
    while (position < total) {
        std::size_t length = (total - position) * sizeof(std::int16_t);
        void *buffer = nullptr;
        if (pa_stream_begin_write(m_stream, &buffer, &length) < 0 || !buffer)
            return;
        length -= length % frameBytes;
        auto *out = static_cast<std::int16_t *>(buffer);
        const std::size_t count = std::min(length / sizeof(std::int16_t), total - position);
        const std::size_t sound =
            position < samples.size() ? std::min(count, samples.size() - position) : 0;
        for (std::size_t i = 0; i < sound; i += 2) {
            out[i] = std::int16_t(samples[position + i] * std::int32_t(m_left) / 65535);
            out[i + 1] = std::int16_t(samples[position + i + 1] * std::int32_t(m_right) / 65535);
        }
        std::memset(out + sound, 0, (count - sound) * sizeof(std::int16_t));
        if (pa_stream_write(m_stream, buffer, count * sizeof(std::int16_t), nullptr, 0, seek) < 0)
            return;
        seek = PA_SEEK_RELATIVE;
        position += count;
    }
    if (++m_writes == 2 && m_openLatency == firstLatency) {
        const pa_buffer_attr attr = bufferFor(repeatLatency);
        if (pa_operation *operation = pa_stream_set_buffer_attr(m_stream, &attr, nullptr, nullptr))
            pa_operation_unref(operation);
    }
}

void PulseBackend::onContextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // Which server this is decides the buffer a new stream asks for.
        if (pa_operation *operation =
                pa_context_get_server_info(context, &PulseBackend::onServerInfo, self))
            pa_operation_unref(operation);
        else
            onServerInfo(context, nullptr, self);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->setState(State::Disconnected);
        break;
    default:
        break;
    }
}

void PulseBackend::onServerInfo(pa_context *, const pa_server_info *server, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    self->m_openLatency = runsItsGraphAtOurPace(server) ? graphLatency : firstLatency;
    self->setState(State::Ready);
    if (self->m_pending || self->m_openUntil > pa_rtclock_now())
        self->openStreamLocked();
}

void PulseBackend::onStreamState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->m_streamReady = true;
        self->writeLocked();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        self->closeStreamLocked();
        break;
    default:
        break;
    }
}

} // namespace audio
