// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"

#include "audio/PulseLibrary.h"

#include <QGuiApplication>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstring>

// The playback stream goes through these states, all moved on the sound thread under its lock:
// - closed: no stream at the server (m_stream null), which lets the server sleep; the open
//   timer may be armed for a ring to come (m_openAt), a day at a time where it is far;
// - opening: made but not yet ready (m_stream set, m_streamReady false), half a second before
//   an expected ring (onOpenTime) or at a play that found none; a play meanwhile waits in
//   m_pending, and a stream the close timer finds still opening is closed once it is ready;
// - placed: a report of where the server reads (onTiming) has told when the stream's frames
//   sound and how long the sink holds them (m_delay, with the sink's own latency from
//   onSinkInfo); from then on, on a sink that holds long, each clip is written where it is to
//   sound, that long after its play, so that no play writes over one not yet sounded;
// - playing: a clip written where it is to sound, or on a short sink or before the stream is
//   placed, from the sample the server plays next (writeNowLocked), with silence after it, at
//   the short sink buffer of a first play;
// - repeating: the clip written again at each beat two seconds ahead (writeRepeatsLocked), at
//   the longer buffer of a repeating stream; the plays due on those beats write nothing and
//   ask where the server reads (m_asking), so that the beat follows the sound card;
// - draining: the repeats called off (callOffRepeatsLocked) are written over with silence
//   where the sink has not yet been handed them, and what it was handed sounds out;
// - closing: half a second after the last sound should have played (m_openUntil, the close
//   timer), the server is asked where it plays, and the stream is disconnected once it has
//   played the last sound (m_closeWhenPlayed), which on a sink of long latency may come later;
//   the state is closed again.
// A connection that fails or ends takes the stream with it; the next play or expected ring
// connects again.
namespace audio
{
namespace
{

const pa_sample_spec streamSpec{PA_SAMPLE_S16LE, outputRate, 2};
constexpr std::size_t frameBytes = 4;
// The silence written after each clip: longer than the pause between a clip and its repeat,
// so that a ringing stream never runs dry.
constexpr std::size_t trailFrames = outputRate / 10;
// A clip that repeats on a beat is written this far ahead.
constexpr std::int64_t aheadFrames = 2 * outputRate;
// A repeat's start is taken back only when it lies this much beyond what the sink may have
// been handed already: the time for the write to reach the server.
constexpr pa_usec_t callOffMargin = 10000;
// The sink's own buffer our stream asks for. A sink that cannot take back what it has taken
// starts a new clip only after that, so a stream opens with a short one and the first play
// sounds at once; a stream that repeats, as a ringing alarm does, has its repeats written at
// their places ahead of time and asks for a longer one, so that the sink wakes less often: at
// 30 ms, PulseAudio's null sink wakes about 36 times a second while the alarm rings.
constexpr pa_usec_t firstLatency = 2000;
constexpr pa_usec_t repeatLatency = 30000;
// The longest buffer a call-off counts the sink to hold: with the margin, no repeat that starts
// more than 50 ms after the call-off sounds.
constexpr pa_usec_t longestHeld = 40000;
// The write from which on a stream repeats: its first is the clip, the next its repeats (or a
// clip played over it, which may repeat in its turn).
constexpr int firstRepeatingWrite = 2;
// PipeWire runs its whole graph at the shortest buffer any stream asks for, cut down to a
// power of two of frames: asked for 10 ms, it runs at 5.3 ms (256 frames at 48 kHz), where
// the graph drops samples when the machine is busy, and every other program's sound runs at
// that pace too. There a stream asks for 20 ms from its start, what PipeWire gives a
// PulseAudio client that asks for nothing in particular: the graph then runs at 10.7 to
// 11.6 ms, and a play sounds one to two of its blocks after its call, as any client's does
// there. A repeating stream there asks for 47 ms, so that at PipeWire's usual rates the graph
// runs at the longest block a call-off allows, 1024 frames at 22.05 kHz and 2048 at 44.1 kHz
// (46.4 ms) and 48 kHz (42.7 ms, its default largest), and its processes wake about 100 times
// a second rather than 180 to 200 (at 30 ms, 23.2 and 21.3 ms).
// The sink holds one block of the graph, which the call-off's 40 ms and margin cover with at
// least 3.6 ms left for the write to arrive, rather than the margin's 10.
constexpr pa_usec_t graphLatency = 20000;
constexpr pa_usec_t graphRepeatLatency = 47000;
bool runsItsGraphAtOurPace(const pa_server_info *server)
{
    return server && server->server_name && std::strstr(server->server_name, "PipeWire");
}
// The server asks for more once this much has been played or written over since it last
// asked: several times what a ring writes ahead, so that it rarely asks.
constexpr pa_usec_t requestAfter = 10000000;

// Without latency adjustment the server gives the sink what the target length leaves after
// twice the request size. Nothing is buffered before playing: what comes plays at once.
pa_buffer_attr bufferFor(pa_usec_t sinkLatency)
{
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.minreq = std::uint32_t(pulse::usec_to_bytes(requestAfter, &streamSpec));
    attr.tlength = std::uint32_t(pulse::usec_to_bytes(2 * requestAfter + sinkLatency, &streamSpec));
    attr.prebuf = 0;
    attr.fragsize = std::uint32_t(-1);
    return attr;
}
// What a sink of long latency (a network's, a headset's) holds before it sounds a frame
// varies with the blocks it reads in, a little beyond what it says: a clip written where it is
// to sound there leaves an eighth more, so that it never lands where the sink has already
// read. A short sink holds no more than it says, and its clips sound as soon as it lets them.
constexpr pa_usec_t longLatency = 100000;
pa_usec_t heldAtMost(pa_usec_t said)
{
    return said >= longLatency ? said + said / 8 : said;
}
// The stream opens this long before an expected play, and stays open this long after the
// last play has sounded out.
constexpr pa_usec_t openAhead = 500000;
constexpr pa_usec_t lingerTime = 500000;
// The longest wait the sound library's timers are given, and the farthest moment its clock
// counts to with room to spare.
constexpr pa_usec_t longestWait = 86400 * PA_USEC_PER_SEC;
constexpr double farthest = 0x1p62;

// Holds the sound thread's lock; its callbacks already hold it.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop)
    {
        pulse::threaded_mainloop_lock(loop);
    }
    ~Locked() { pulse::threaded_mainloop_unlock(m_loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

PulseBackend::PulseBackend(const QString &name, std::uint64_t (*clock)())
    : m_clock(clock), m_name(name.toUtf8()), m_id(QGuiApplication::desktopFileName().toUtf8())
{
    // A server that goes away must not end the program through a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
}

bool PulseBackend::start()
{
    // The library is looked for once; where it is missing, every later call finds that again.
    if (m_loop)
        return true;
    if (!pulse::load())
        return false;
    // The server is spoken to from a thread of ours, so that a play reaches it at once,
    // however long the program then takes before it comes back to its event loop: at a
    // ring, it goes on to build and show the alarm window.
    m_loop = pulse::threaded_mainloop_new();
    m_api = pulse::threaded_mainloop_get_api(m_loop);
    pulse::threaded_mainloop_set_name(m_loop, "sound");
    pulse::threaded_mainloop_start(m_loop);
    // It connects from there as well, at once.
    Locked lock(m_loop);
    m_connectSoon = m_api->defer_new(m_api, &PulseBackend::onConnectSoon, this);
    return true;
}

PulseBackend::~PulseBackend()
{
    if (!m_loop)
        return;
    {
        Locked lock(m_loop);
        m_api->defer_free(m_connectSoon);
        disconnectLocked();
    }
    pulse::threaded_mainloop_stop(m_loop);
    pulse::threaded_mainloop_free(m_loop);
}

bool PulseBackend::deviceReady()
{
    // A query is no reason to start: the main window asks while it is made.
    if (!m_loop)
        return false;
    Locked lock(m_loop);
    if (m_state == State::Disconnected)
        askToConnectLocked();
    return m_state == State::Ready;
}

void PulseBackend::play(const Clip &clip, std::uint16_t left, std::uint16_t right)
{
    if (!start())
        return;
    Locked lock(m_loop);
    // A repeat written ahead is due about now: it is sounding, or sounds in a moment.
    if (m_streamReady && m_mayRepeat && m_period > 0 && &clip == m_sounding &&
        left == m_soundingLeft && right == m_soundingRight) {
        const int due = int(std::lround(double(framesSinceFirst()) / m_period));
        if (due > m_called && due <= m_written) {
            m_called = due;
            writeRepeatsLocked();
            return;
        }
    }
    m_pending = &clip;
    m_left = left;
    m_right = right;
    // A stream not yet placed writes the play once the report that places it comes.
    if (m_streamReady && (m_placed || !m_asking))
        writeNowLocked();
    else if (!m_streamReady)
        openStreamLocked();
}

void PulseBackend::expectPlayIn(double msecs)
{
    // Only a play to come is a reason to start.
    if (msecs < 0 ? !m_loop : !start())
        return;
    Locked lock(m_loop);
    if (msecs < 0)
        callOffRepeatsLocked();
    // A play further away than the sound library's clock counts, 146 000 years, never comes
    // while the machine runs.
    const double usecs = msecs * PA_USEC_PER_MSEC;
    const bool expected = msecs >= 0 && usecs < farthest;
    const pa_usec_t in = expected ? pa_usec_t(usecs) : 0;
    m_openAt =
        expected ? pulse::rtclock_now() + (in > openAhead ? in - openAhead : 0) : PA_USEC_INVALID;
    if (m_state == State::Disconnected)
        askToConnectLocked();
    else
        armOpenLocked();
}

void PulseBackend::repeatEvery(double msecs)
{
    if (!m_loop)
        return;
    Locked lock(m_loop);
    if (!m_streamReady || !m_mayRepeat || m_pending || !(msecs > 0))
        return;
    const double period = msecs * outputRate / 1000;
    // On the same beat, the play just made has written what was due and asked where the
    // server reads; asking again would double the messages of every beat.
    if (period == m_period)
        return;
    // The play just made is the first of the new rhythm: the frames count from it, and the
    // repeats written after it with another rhythm are written over.
    countFramesFrom(m_period > 0 ? repeatStart(m_called) : 0);
    m_period = period;
    m_written = 0;
    m_called = 0;
    writeRepeatsLocked();
}

void PulseBackend::armLocked(pa_time_event *timer, std::uint64_t at)
{
    if (m_context && timer)
        pulse::context_rttime_restart(m_context, timer, at);
}

void PulseBackend::armOpenLocked()
{
    // The opening is waited for a day at a time: the library's main loop holds a wait as a
    // signed 32-bit count of milliseconds, and fails on one of 24.86 days or more.
    const pa_usec_t step = pulse::rtclock_now() + longestWait;
    armLocked(m_openTimer,
              m_openAt == PA_USEC_INVALID ? PA_USEC_INVALID : std::min(m_openAt, step));
}

void PulseBackend::onOpenTime(pa_mainloop_api *, pa_time_event *timer, const struct timeval *,
                              void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    if (self->m_openAt != PA_USEC_INVALID && pulse::rtclock_now() < self->m_openAt) {
        self->armOpenLocked();
        return;
    }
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
    // A stream the server has not made yet cannot be taken back from it: it is closed once it
    // is made, unless a play wants it by then.
    if (self->m_stream && !self->m_streamReady)
        return;
    // A sink of long latency may not yet have sounded all it was handed: closed now, the
    // stream would take the rest with it.
    if (self->m_stream && self->m_sounding) {
        self->m_closeWhenPlayed = true;
        if (self->askWhereItReadsLocked())
            return;
    }
    self->closeStreamLocked();
}

void PulseBackend::keepOpenLocked(std::uint64_t usecs)
{
    const std::uint64_t until = pulse::rtclock_now() + usecs;
    if (until <= m_openUntil)
        return;
    m_openUntil = until;
    m_closeWhenPlayed = false;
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
    pa_proplist *props = pulse::proplist_new();
    pulse::proplist_sets(props, PA_PROP_APPLICATION_NAME, m_name.constData());
    // The clips are small, so they go through the socket: in shared memory, the server
    // would hand back each block a new play writes over, and wake the sound thread a second
    // time for every repeat.
    pulse::proplist_sets(props, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    if (!m_id.isEmpty()) {
        pulse::proplist_sets(props, PA_PROP_APPLICATION_ID, m_id.constData());
        pulse::proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, m_id.constData());
    }
    // No media role: the sound servers keep a volume and mute per role, and a desktop's
    // "system sounds" slider sets that of events, which must not silence an alarm. Without
    // a role the stream keeps a volume of its own, under the program's id.
    m_context = pulse::context_new_with_proplist(m_api, m_name.constData(), props);
    pulse::proplist_free(props);
    pulse::context_set_state_callback(m_context, &PulseBackend::onContextState, this);
    m_openTimer =
        pulse::context_rttime_new(m_context, PA_USEC_INVALID, &PulseBackend::onOpenTime, this);
    armOpenLocked();
    m_closeTimer =
        pulse::context_rttime_new(m_context, PA_USEC_INVALID, &PulseBackend::onCloseTime, this);
    setState(State::Connecting);
    // Never start a server of our own: without one the program simply stays silent.
    if (pulse::context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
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
        pulse::context_set_state_callback(m_context, nullptr, nullptr);
        pulse::context_disconnect(m_context);
        pulse::context_unref(m_context);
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
    m_latency = m_openLatency;
    const pa_buffer_attr attr = bufferFor(m_latency);
    m_stream = pulse::stream_new(m_context, m_name.constData(), &streamSpec, nullptr);
    m_sounding = nullptr;
    m_mayRepeat = false;
    m_period = 0;
    m_writes = 0;
    m_asking = false;
    m_askAgain = false;
    m_delay = 0;
    m_placed = false;
    m_soundsAfter = 0;
    m_soundsAfterKnown = false;
    m_writeIndex = 0;
    m_soundEnd = 0;
    m_first = now();
    m_readAt = 0;
    m_readWhen = m_first;
    m_readFrom.reset();
    m_readLag = 0;
    pulse::stream_set_state_callback(m_stream, &PulseBackend::onStreamState, this);
    if (pulse::stream_connect_playback(m_stream, nullptr, &attr, pa_stream_flags_t(0), nullptr,
                                       nullptr) < 0)
        closeStreamLocked();
}

void PulseBackend::closeStreamLocked()
{
    m_streamReady = false;
    m_closeWhenPlayed = false;
    m_openUntil = 0;
    armLocked(m_closeTimer, PA_USEC_INVALID);
    if (!m_stream)
        return;
    pulse::stream_set_state_callback(m_stream, nullptr, nullptr);
    pulse::stream_disconnect(m_stream);
    pulse::stream_unref(m_stream);
    m_stream = nullptr;
}

std::int64_t PulseBackend::repeatStart(int n) const
{
    return std::llround(n * m_period);
}

void PulseBackend::countFramesFrom(std::int64_t frame)
{
    m_first += pa_usec_t(std::llround(double(frame) * PA_USEC_PER_SEC / outputRate));
    m_writeIndex -= frame;
    m_soundEnd -= frame;
    m_readAt -= frame;
    if (m_readFrom)
        *m_readFrom -= frame;
}

int PulseBackend::repeatAt(std::int64_t frame) const
{
    if (m_period <= 0)
        return 0;
    int n = std::min(m_written, int(double(frame) / m_period));
    while (n < m_written && repeatStart(n + 1) <= frame)
        ++n;
    while (n > 0 && repeatStart(n) > frame)
        --n;
    return n;
}

std::int64_t PulseBackend::soundingFrames() const
{
    return std::int64_t(m_sounding->samples.size() / 2);
}

std::uint64_t PulseBackend::now() const
{
    return m_clock ? m_clock() : pulse::rtclock_now();
}

std::int64_t PulseBackend::framesSinceFirst() const
{
    const std::uint64_t at = now();
    return at > m_first ? std::int64_t((at - m_first) * outputRate / PA_USEC_PER_SEC) : 0;
}

std::int64_t PulseBackend::framesRead() const
{
    const std::uint64_t at = now();
    return m_readAt +
           (at > m_readWhen ? std::int64_t((at - m_readWhen) * outputRate / PA_USEC_PER_SEC) : 0);
}

bool PulseBackend::askWhereItReadsLocked()
{
    // One question at a time: the answer tells where the server reads among what it had been
    // given by then, and is taken only when nothing was written since.
    if (m_asking) {
        m_askAgain = true;
        return true;
    }
    m_askedFor = m_clips;
    m_askedAt = m_writes;
    if (pa_operation *operation =
            pulse::stream_update_timing_info(m_stream, &PulseBackend::onTiming, this)) {
        m_asking = true;
        pulse::operation_unref(operation);
    }
    return m_asking;
}

void PulseBackend::onTiming(pa_stream *stream, int success, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    if (stream != self->m_stream)
        return;
    self->m_asking = false;
    const bool current = self->m_askedFor == self->m_clips && self->m_askedAt == self->m_writes;
    if (self->m_askAgain || !current) {
        self->m_askAgain = false;
        self->askWhereItReadsLocked();
    }
    const pa_timing_info *timing = success ? pulse::stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->write_index_corrupt) {
        // With no report to wait for, a stream whose time is up closes at once, and a play
        // waiting is written from the sample the server plays next.
        if (self->m_closeWhenPlayed && !self->m_asking)
            self->closeStreamLocked();
        else if (self->m_pending && !self->m_asking)
            self->writeNowLocked();
        return;
    }
    if (!current)
        return;
    // The sound card's clock runs apart from ours: from the frame it sounds now, the frames to
    // come are placed by our clock again. A clip written where the server read sounds as long
    // after its play as the sink then held.
    std::int64_t read = self->m_writeIndex + self->m_readLag -
                        (timing->write_index - timing->read_index) / std::int64_t(frameBytes);
    if (self->m_readFrom && read < *self->m_readFrom) {
        self->m_readLag += *self->m_readFrom - read;
        read = *self->m_readFrom;
    }
    self->m_delay = std::max<std::uint64_t>(self->m_delay, timing->sink_usec);
    if (!self->m_soundsAfterKnown) {
        self->m_soundsAfter = timing->sink_usec;
        self->m_soundsAfterKnown = true;
    }
    const std::int64_t sounding =
        read - std::int64_t(timing->sink_usec * outputRate / PA_USEC_PER_SEC);
    const std::int64_t at = std::int64_t(self->now());
    self->m_first = std::uint64_t(
        std::max<std::int64_t>(at - sounding * std::int64_t(PA_USEC_PER_SEC) / outputRate -
                                   std::int64_t(self->m_soundsAfter),
                               0));
    self->m_placed = true;
    self->m_readAt = read;
    self->m_readWhen = std::uint64_t(at);
    if (self->m_pending)
        self->writeNowLocked();
    if (!self->m_closeWhenPlayed)
        return;
    // The stream closes once its last sound has played, and is asked again when it should have.
    const std::int64_t ahead = self->m_soundEnd - sounding;
    if (ahead <= 0) {
        self->closeStreamLocked();
        return;
    }
    self->m_openUntil =
        pulse::rtclock_now() + pa_usec_t(ahead) * PA_USEC_PER_SEC / outputRate + callOffMargin;
    self->armLocked(self->m_closeTimer, self->m_openUntil);
}

void PulseBackend::onSinkInfo(pa_context *, const pa_sink_info *sink, int eol, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    if (eol || !sink || !self->m_stream ||
        pulse::stream_get_device_index(self->m_stream) != sink->index)
        return;
    // A sink of fixed latency, as a network's, may report less in a moment than it holds.
    self->m_delay = std::max<std::uint64_t>(self->m_delay, heldAtMost(sink->configured_latency));
}

void PulseBackend::writeNowLocked()
{
    if (!m_pending || !m_streamReady)
        return;
    // On a sink that holds long, the clip starts at the frame that sounds m_delay from now;
    // on a short one, or where the server was last seen reading past that frame (catching up
    // after a hang), at the sample the server plays next, which the sink sounds soon.
    const std::int64_t at =
        framesSinceFirst() + (std::int64_t(m_delay) - std::int64_t(m_soundsAfter)) *
                                 std::int64_t(outputRate) / std::int64_t(PA_USEC_PER_SEC);
    const bool placed =
        m_placed && m_delay >= longLatency &&
        at >= framesRead() + std::int64_t(callOffMargin * outputRate / PA_USEC_PER_SEC);
    const std::int64_t start = placed ? at : 0;
    // What is left of the clip sounding and of the repeats written after it, with a margin for
    // the server running behind the clock: the new clip's silence reaches past it all.
    const std::int64_t left =
        m_sounding || placed ? m_writeIndex - framesSinceFirst() + std::int64_t(trailFrames) : 0;
    m_sounding = m_pending;
    m_soundingLeft = m_left;
    m_soundingRight = m_right;
    m_pending = nullptr;
    ++m_clips;
    if (placed) {
        countFramesFrom(start);
        m_first += m_soundsAfter - m_delay;
        m_soundsAfter = m_delay;
    } else {
        m_first = now();
        m_soundsAfter = 0;
        m_writeIndex = 0;
        m_readAt = 0;
        m_readWhen = m_first;
        m_readFrom = 0;
    }
    m_soundsAfterKnown = placed;
    m_mayRepeat = true;
    m_period = 0;
    m_written = 0;
    m_called = 0;
    m_soundEnd = soundingFrames();
    const std::int64_t length = soundingFrames() + std::int64_t(trailFrames);
    writeFramesLocked(0, std::max(length, left), !placed);
    if (!placed)
        askWhereItReadsLocked();
}

void PulseBackend::writeRepeatsLocked()
{
    if (m_period <= 0)
        return;
    // The call for a repeat comes about when it is due; with two more written beyond it, a
    // call up to a beat late still finds the next one written.
    if (m_written < m_called + 2) {
        const int from = m_written + 1;
        m_written =
            std::max(m_called + 2, int(double(framesSinceFirst() + aheadFrames) / m_period));
        const std::int64_t length = soundingFrames() + std::int64_t(trailFrames);
        m_soundEnd = repeatStart(m_written) + soundingFrames();
        writeFramesLocked(repeatStart(from),
                          std::max(repeatStart(m_written) + length, m_writeIndex), false);
    }
    // Every call asks where the server reads: one that hung plays the stream later than the
    // clock says once it goes on, and the play after its answer starts the repeats again on
    // the program's beat, rather than two seconds later at the next write.
    askWhereItReadsLocked();
}

void PulseBackend::callOffRepeatsLocked()
{
    m_mayRepeat = false;
    if (!m_streamReady || m_period <= 0)
        return;
    // What the sink may already have been handed sounds as written: a repeat that starts
    // within its buffer beyond where the server reads sounds whole, and the ring ends with it.
    // Where it reads, not where it sounds: a sink of long latency sounds what it read long ago.
    const std::int64_t taken =
        framesRead() + std::int64_t((m_latency + callOffMargin) * outputRate / PA_USEC_PER_SEC);
    const int last = std::max(m_called, repeatAt(taken));
    if (last >= m_written)
        return;
    m_written = last;
    m_soundEnd = repeatStart(last) + soundingFrames();
    writeFramesLocked(repeatStart(last + 1), m_writeIndex, false);
    // The stream need not stay open for the silence written over the repeats taken back.
    const std::int64_t sounds = m_soundEnd - framesSinceFirst();
    m_openUntil = 0;
    keepOpenLocked(pa_usec_t(std::max<std::int64_t>(sounds, 0)) * PA_USEC_PER_SEC / outputRate +
                   m_delay + lingerTime);
}

void PulseBackend::writeFramesLocked(std::int64_t from, std::int64_t to, bool fromNext)
{
    if (to <= from)
        return;
    const std::int64_t left = std::max<std::int64_t>(to - framesSinceFirst(), 0);
    keepOpenLocked(pa_usec_t(left) * PA_USEC_PER_SEC / outputRate + m_delay + lingerTime);
    const std::vector<std::int16_t> &samples = m_sounding->samples;
    const std::int64_t clipFrames = soundingFrames();
    pa_seek_mode_t seek = fromNext ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
    std::int64_t offset = fromNext ? 0 : (from - m_writeIndex) * std::int64_t(frameBytes);
    int repeat = repeatAt(from);
    std::int64_t next = repeat < m_written ? repeatStart(repeat + 1) : to;
    std::int64_t frame = from;
    while (frame < to) {
        std::size_t length = std::size_t(to - frame) * frameBytes;
        void *buffer = nullptr;
        if (pulse::stream_begin_write(m_stream, &buffer, &length) < 0 || !buffer)
            return;
        const auto count = std::min(std::int64_t(length / frameBytes), to - frame);
        if (count <= 0) {
            pulse::stream_cancel_write(m_stream);
            return;
        }
        auto *out = static_cast<std::int16_t *>(buffer);
        for (std::int64_t i = 0; i < count; ++i, ++frame) {
            if (frame == next) {
                ++repeat;
                next = repeat < m_written ? repeatStart(repeat + 1) : to;
            }
            const std::int64_t at = frame - repeatStart(repeat);
            if (at < clipFrames) {
                out[2 * i] = std::int16_t(samples[2 * at] * std::int32_t(m_soundingLeft) / 65535);
                out[2 * i + 1] =
                    std::int16_t(samples[2 * at + 1] * std::int32_t(m_soundingRight) / 65535);
            } else {
                out[2 * i] = out[2 * i + 1] = 0;
            }
        }
        if (pulse::stream_write(m_stream, buffer, std::size_t(count) * frameBytes, nullptr, offset,
                                seek) < 0)
            return;
        seek = PA_SEEK_RELATIVE;
        offset = 0;
        m_writeIndex = frame;
    }
    if (++m_writes == firstRepeatingWrite && m_latency < m_repeatLatency) {
        m_latency = std::min(m_repeatLatency, longestHeld);
        const pa_buffer_attr attr = bufferFor(m_repeatLatency);
        if (pa_operation *operation =
                pulse::stream_set_buffer_attr(m_stream, &attr, nullptr, nullptr))
            pulse::operation_unref(operation);
    }
}

void PulseBackend::onContextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    switch (pulse::context_get_state(context)) {
    case PA_CONTEXT_READY:
        // Which server this is decides the buffer a new stream asks for.
        if (pa_operation *operation =
                pulse::context_get_server_info(context, &PulseBackend::onServerInfo, self))
            pulse::operation_unref(operation);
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
    const bool graph = runsItsGraphAtOurPace(server);
    self->m_openLatency = graph ? graphLatency : firstLatency;
    self->m_repeatLatency = graph ? graphRepeatLatency : repeatLatency;
    self->setState(State::Ready);
    if (self->m_pending || self->m_openUntil > pulse::rtclock_now())
        self->openStreamLocked();
}

void PulseBackend::onStreamState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    switch (pulse::stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->m_streamReady = true;
        if (pa_operation *operation = pulse::context_get_sink_info_by_index(
                self->m_context, pulse::stream_get_device_index(stream), &PulseBackend::onSinkInfo,
                self))
            pulse::operation_unref(operation);
        // A play waiting is written once the stream is placed: on a sink that has just taken
        // over a stream of ours, the sample it plays next may not be the next it sounds.
        if (!self->m_pending && self->m_openUntil <= pulse::rtclock_now())
            self->closeStreamLocked();
        else if (!self->askWhereItReadsLocked() && self->m_pending)
            self->writeNowLocked();
        break;
    case PA_STREAM_FAILED:
        // A stream whose making the library gave up on may still be made by a server that
        // was only slow, and would then stay there unnamed: only the connection's end takes
        // it back, and the back end connects again.
        if (pulse::context_get_state(self->m_context) == PA_CONTEXT_READY) {
            self->setState(State::Disconnected);
            self->askToConnectLocked();
        }
        self->closeStreamLocked();
        break;
    case PA_STREAM_TERMINATED:
        self->closeStreamLocked();
        break;
    default:
        break;
    }
}

} // namespace audio
