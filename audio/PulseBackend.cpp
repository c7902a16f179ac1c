#include "audio/PulseBackend.h"

#include <QGuiApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <csignal>

namespace audio
{
namespace
{

const pa_sample_spec streamSpec{PA_SAMPLE_S16LE, outputRate, 2};
constexpr std::size_t frameBytes = 4;
// A short buffer keeps the start of a clip close to its play.
constexpr pa_usec_t targetLatency = 25000;

void unref(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

// Holds the loop's lock; the loop's own thread already holds it in callbacks.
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

PulseBackend::PulseBackend() : m_loop(pa_threaded_mainloop_new())
{
    // A server that goes away must not end the program through a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
    pa_threaded_mainloop_set_name(m_loop, "sound");
    pa_threaded_mainloop_start(m_loop);
}

PulseBackend::~PulseBackend()
{
    {
        Locked lock(m_loop);
        disconnectLocked();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

bool PulseBackend::deviceReady()
{
    Locked lock(m_loop);
    if (m_state == State::Disconnected)
        connectLocked();
    return m_state == State::Ready;
}

void PulseBackend::play(const Clip &clip, std::uint16_t left, std::uint16_t right)
{
    Locked lock(m_loop);
    m_clip = &clip;
    m_position = 0;
    m_left = left;
    m_right = right;
    if (m_state == State::Ready) {
        startLocked();
        return;
    }
    m_pending = true;
    if (m_state == State::Disconnected)
        connectLocked();
}

void PulseBackend::connectLocked()
{
    disconnectLocked();
    pa_proplist *props = pa_proplist_new();
    const QByteArray id = QGuiApplication::desktopFileName().toUtf8();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Будильник");
    if (!id.isEmpty()) {
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, id.constData());
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, id.constData());
    }
    // No media role: the sound servers keep a volume and mute per role, and a desktop's
    // "system sounds" slider sets that of events, which must not silence an alarm. Without
    // a role the stream keeps a volume of its own, under the program's id.
    m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Будильник", props);
    pa_proplist_free(props);
    pa_context_set_state_callback(m_context, &PulseBackend::onContextState, this);
    setState(State::Connecting);
    // Never start a server of our own: without one the program simply stays silent.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        setState(State::Disconnected);
}

void PulseBackend::disconnectLocked()
{
    cancelDrainLocked();
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_corked = true;
}

void PulseBackend::setState(State state)
{
    m_state = state;
    if (state == State::Disconnected)
        m_pending = false;
}

void PulseBackend::startLocked()
{
    // Dropping what the server still holds cuts off the clip sounding.
    cancelDrainLocked();
    unref(pa_stream_flush(m_stream, nullptr, nullptr));
    feedLocked(
        std::max(pa_stream_writable_size(m_stream), pa_usec_to_bytes(targetLatency, &streamSpec)));
    if (m_corked) {
        unref(pa_stream_cork(m_stream, 0, nullptr, nullptr));
        m_corked = false;
    }
    unref(pa_stream_trigger(m_stream, nullptr, nullptr));
}

void PulseBackend::feedLocked(std::size_t bytes)
{
    if (!m_clip || !m_stream)
        return;
    const std::vector<std::int16_t> &samples = m_clip->samples;
    while (bytes >= frameBytes && m_position < samples.size()) {
        std::size_t length = std::min(bytes, (samples.size() - m_position) * sizeof(std::int16_t));
        void *buffer = nullptr;
        if (pa_stream_begin_write(m_stream, &buffer, &length) < 0 || !buffer)
            return;
        length -= length % frameBytes;
        auto *out = static_cast<std::int16_t *>(buffer);
        const std::size_t count =
            std::min(length / sizeof(std::int16_t), samples.size() - m_position);
        for (std::size_t i = 0; i < count; i += 2) {
            out[i] = std::int16_t(samples[m_position + i] * std::int32_t(m_left) / 65535);
            out[i + 1] = std::int16_t(samples[m_position + i + 1] * std::int32_t(m_right) / 65535);
        }
        if (pa_stream_write(m_stream, buffer, count * sizeof(std::int16_t), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return;
        m_position += count;
        bytes -= count * sizeof(std::int16_t);
    }
    if (m_position >= samples.size()) {
        // Once the clip has sounded the stream is corked, so the server leaves us alone.
        m_clip = nullptr;
        m_drain = pa_stream_drain(m_stream, &PulseBackend::onDrained, this);
    }
}

void PulseBackend::onContextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pa_usec_to_bytes(targetLatency, &streamSpec));
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(-1);
        self->m_stream = pa_stream_new(context, "Будильник", &streamSpec, nullptr);
        pa_stream_set_state_callback(self->m_stream, &PulseBackend::onStreamState, self);
        pa_stream_set_write_callback(self->m_stream, &PulseBackend::onStreamWrite, self);
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(self->m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            self->setState(State::Disconnected);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->setState(State::Disconnected);
        break;
    default:
        break;
    }
}

void PulseBackend::onStreamState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->m_corked = true;
        self->setState(State::Ready);
        if (self->m_pending) {
            self->m_pending = false;
            self->startLocked();
        }
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        self->setState(State::Disconnected);
        break;
    default:
        break;
    }
}

void PulseBackend::onStreamWrite(pa_stream *, std::size_t bytes, void *userdata)
{
    static_cast<PulseBackend *>(userdata)->feedLocked(bytes);
}

void PulseBackend::onDrained(pa_stream *stream, int, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    unref(self->m_drain);
    self->m_drain = nullptr;
    unref(pa_stream_cork(stream, 1, nullptr, nullptr));
    self->m_corked = true;
}

void PulseBackend::cancelDrainLocked()
{
    // A play that comes before the drain has ended keeps the stream running.
    if (!m_drain)
        return;
    pa_operation_cancel(m_drain);
    pa_operation_unref(m_drain);
    m_drain = nullptr;
}

} // namespace audio
