// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"

#include "audio/PulseLibrary.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>

// How the back end plays. Everything below runs on the sound thread, under its lock: the
// windows' calls take it, and the sound library calls back with it held.
//
// The link to the server:
//   Disconnected -> Connecting   a play, an expected play, a query of the device, or a retry
//   Connecting   -> Ready        the server has said which server it is (onServerInfo), which
//                                decides the sink buffers the stream asks for
//   any          -> Disconnected the connection failed or ended; the stream goes with it
//
// The stream, open only around plays so that with no stream of ours the server sleeps:
//   Closed   -> Opening  half a second before an expected play (the open timer), or at a play
//                        that found none; a play meanwhile waits (m_pending)
//   Opening  -> Open     the server made it; a play waiting is written once the first report
//                        of where the server reads has placed the stream's frames, since on a
//                        sink that has just taken over a stream of ours, the sample it plays
//                        next may not be the next it sounds
//   Open     -> Draining the close timer found the time up (half a second after the last
//                        sound should have played); the server is asked where it plays
//   Draining -> Open     a play wants the stream again
//   Draining -> Closed   a report shows the last sound played, which on a sink of long latency
//                        may come later than the clock said
//   Opening  -> Closed   made when the time was already up, as soon as it is made
//   any      -> Closed   the stream failed, or the link went
//
// While Open (or Draining):
// - A play writes the whole clip at once, with silence after it so that repeats never let the
//   stream run dry. On a sink that holds 100 ms or more, once a report has placed the stream,
//   it is written where it is to sound, as long after the play as the sink holds (m_delayUsecs),
//   so that it cuts the clip before it off there; elsewhere from the sample the server plays
//   next, at the short sink buffer of a first play, and the server is asked where it reads.
// - A clip that repeats on a beat (Expected::Repeats) is written again at each beat two
//   seconds ahead (writeRepeats), at the longer sink buffer of a repeating stream; the plays
//   due on those beats write nothing but ask where the server reads, so that after a hang of
//   the server its report shows the stream behind the beat, and the next play starts the clip
//   again on the program's beat. A play that waited for the server while the windows keep a
//   beat sounds from where it would be by then.
// - Nothing expected any longer calls the repeats off: those the sink may not yet have been
//   handed are written over with silence, and what it was handed sounds out.
// - The levels scale the samples themselves, so the system's volumes and other programs'
//   streams are left alone.
//
// The plan (m_plan) is what the windows expect: whether a play or repeats are to come, when
// the stream opens for the next play, and until when it stays open. It outlasts the link and
// the stream: once the server is back after a restart, the stream opens as the plan says,
// and while a play is expected and the server has gone the sound thread looks for it again.
// A play expected whose clip the windows named is started by the sound thread at its moment
// (the play timer) unless the windows' play came first; the windows' play that comes after it
// is taken as done, so that a ring sounds on time however long the windows are held up.
// The sound thread logs each move of the link and the stream under "budilnik.sound".
namespace audio
{

Q_LOGGING_CATEGORY(soundLog, "budilnik.sound", QtWarningMsg)

// Proof that the sound thread's lock is held, which every function that needs it asks for.
class Locked
{
public:
    // Takes the lock, from a thread other than the sound thread.
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop)
    {
        pulse::threaded_mainloop_lock(loop);
    }
    ~Locked()
    {
        if (m_loop)
            pulse::threaded_mainloop_unlock(m_loop);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    // In the sound library's callbacks, which the sound thread runs with its lock held.
    static const Locked &inCallback()
    {
        static const Locked held;
        return held;
    }

private:
    Locked() = default;
    pa_threaded_mainloop *m_loop = nullptr;
};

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
// their places ahead of time and asks for a longer one, so that the sink wakes less often.
constexpr pa_usec_t firstLatency = 2000;
constexpr pa_usec_t repeatLatency = 30000;
// The longest buffer a call-off counts the sink to hold: with the margin, no repeat that starts
// more than 50 ms after the call-off sounds.
constexpr pa_usec_t longestHeld = 40000;
// The write from which on a stream repeats: its first is the clip, the next its repeats (or a
// clip played over it, which may repeat in its turn).
constexpr int firstRepeatingWrite = 2;
// PipeWire runs its whole graph at the shortest buffer any stream asks for, cut down to a
// power of two of frames, and at a short one the graph drops samples when the machine is busy,
// for every other program's sound too. There a stream asks from its start for what PipeWire
// gives a PulseAudio client that asks for nothing in particular, and a repeating one for the
// longest block a call-off allows at PipeWire's usual rates (1024 frames at 22.05 kHz, 2048 at
// 44.1 and 48 kHz, its default largest). The sink holds one block of the graph, which the
// call-off's 40 ms and margin cover with at least 3.6 ms left for the write to arrive.
constexpr pa_usec_t graphLatency = 20000;
constexpr pa_usec_t graphRepeatLatency = 47000;
bool isPipeWire(const pa_server_info *server)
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
// While a play is expected and the server has gone, the sound thread looks for it again this
// often, so that a server started again meanwhile has the stream open for it.
constexpr pa_usec_t reconnectAfter = 100000;
// The windows wake for a play on the boot clock at its moment, which they read apart from the
// back end, a few microseconds before it.
constexpr std::uint64_t playSlack = 1000;

std::uint64_t bootUsecs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000 + std::uint64_t(ts.tv_nsec) / 1000;
}

} // namespace

const char *nameOf(PulseBackend::Link link)
{
    switch (link) {
    case PulseBackend::Link::Disconnected:
        return "Disconnected";
    case PulseBackend::Link::Connecting:
        return "Connecting";
    case PulseBackend::Link::Ready:
        return "Ready";
    }
    return "?";
}

const char *nameOf(PulseBackend::Stream stream)
{
    switch (stream) {
    case PulseBackend::Stream::Closed:
        return "Closed";
    case PulseBackend::Stream::Opening:
        return "Opening";
    case PulseBackend::Stream::Open:
        return "Open";
    case PulseBackend::Stream::Draining:
        return "Draining";
    }
    return "?";
}

PulseBackend::PulseBackend(const QString &name, std::uint64_t (*clock)())
    : m_clock(clock), m_name(name.toUtf8()), m_id(QGuiApplication::desktopFileName().toUtf8())
{
    // A server that goes away must not end the program through a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
}

bool PulseBackend::start()
{
    // The library and the thread are looked for once; where either is missing, every later
    // call finds that again.
    if (m_loop)
        return true;
    if (m_cannotStart || !pulse::load())
        return false;
    // The server is spoken to from a thread of ours, so that a play reaches it at once,
    // however long the program then takes before it comes back to its event loop: at a
    // ring, it goes on to build and show the alarm window.
    pa_threaded_mainloop *loop = pulse::threaded_mainloop_new();
    if (!loop) {
        m_cannotStart = true;
        return false;
    }
    pulse::threaded_mainloop_set_name(loop, "sound");
    if (pulse::threaded_mainloop_start(loop) < 0) {
        pulse::threaded_mainloop_free(loop);
        m_cannotStart = true;
        return false;
    }
    m_loop = loop;
    m_api = pulse::threaded_mainloop_get_api(m_loop);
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
        disconnect(lock);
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
    if (m_link == Link::Disconnected)
        askToConnect(lock);
    return m_link == Link::Ready;
}

void PulseBackend::setLevels(std::uint16_t left, std::uint16_t right)
{
    if (!m_loop) {
        m_levelLeft = left;
        m_levelRight = right;
        return;
    }
    Locked lock(m_loop);
    m_levelLeft = left;
    m_levelRight = right;
}

void PulseBackend::play(const Clip &clip)
{
    if (!start())
        return;
    Locked lock(m_loop);
    // The play expected, when it is due: unless the back end has started it already, as it
    // does when the play comes late, it is started now, once.
    if (m_plan.clip == &clip && bootUsecs() + playSlack >= m_plan.playAtBoot) {
        const bool started = m_plan.started;
        m_plan.clip = nullptr;
        m_plan.started = false;
        arm(lock, m_playTimer, PA_USEC_INVALID);
        if (started)
            return;
    }
    playNow(lock, clip);
}

void PulseBackend::onPlayTime(pa_mainloop_api *, pa_time_event *timer, const struct timeval *,
                              void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    const Locked &lock = Locked::inCallback();
    self->arm(lock, timer, PA_USEC_INVALID);
    if (!self->m_plan.clip || self->m_plan.started)
        return;
    // The windows' play is late, their thread held up: what is due sounds on time all the same.
    self->m_plan.started = true;
    self->playNow(lock, *self->m_plan.clip);
}

void PulseBackend::playNow(const Locked &lock, const Clip &clip)
{
    const std::uint16_t left = m_levelLeft;
    const std::uint16_t right = m_levelRight;
    // A repeat written ahead is due about now: it is sounding, or sounds in a moment.
    if (streamUp() && m_mayRepeat && m_beat.repeats() && &clip == m_sounding &&
        left == m_soundingLeft && right == m_soundingRight) {
        const int due = m_beat.nearest(framesSinceFirst());
        if (due > m_beat.called && due <= m_beat.written) {
            m_beat.called = due;
            writeRepeats(lock);
            return;
        }
    }
    m_pending = &clip;
    m_pendingAt = now();
    m_left = left;
    m_right = right;
    // A stream not yet placed writes the play once the report that places it comes.
    if (streamUp() && (m_placed || !m_asking))
        writeNow(lock);
    else if (!streamUp())
        openStream(lock);
}

void PulseBackend::expect(const Expected &what)
{
    // Only a play to come is a reason to start.
    if (what.kind == Expected::Kind::Play ? !start() : !m_loop)
        return;
    Locked lock(m_loop);
    m_plan.expecting = what.kind;
    if (what.kind != Expected::Kind::Repeats) {
        m_plan.beatMsecs = 0;
        m_plan.clip = nullptr;
        m_plan.started = false;
        arm(lock, m_playTimer, PA_USEC_INVALID);
    }
    switch (what.kind) {
    case Expected::Kind::Repeats: {
        m_plan.beatMsecs = what.msecs;
        if (!streamUp() || !m_mayRepeat || m_pending || !(what.msecs > 0))
            return;
        const double period = what.msecs * outputRate / 1000;
        // On the same beat, the play just made has written what was due and asked where the
        // server reads; asking again would double the messages of every beat.
        if (period == m_beat.periodFrames)
            return;
        // The play just made is the first of the new rhythm: the frames count from it, and the
        // repeats written after it with another rhythm are written over.
        m_frames.countFrom(m_beat.repeats() ? m_beat.start(m_beat.called) : 0);
        m_beat = Beat{period, 0, 0};
        writeRepeats(lock);
        return;
    }
    case Expected::Kind::Nothing:
        callOffRepeats(lock);
        m_plan.openAt = PA_USEC_INVALID;
        break;
    case Expected::Kind::Play: {
        // A play further away than the sound library's clock counts, 146 000 years, never
        // comes while the machine runs.
        const double usecs = what.msecs * PA_USEC_PER_MSEC;
        const bool comes = what.msecs >= 0 && usecs < farthest;
        const pa_usec_t in = comes ? pa_usec_t(usecs) : 0;
        m_plan.openAt =
            comes ? pulse::rtclock_now() + (in > openAhead ? in - openAhead : 0) : PA_USEC_INVALID;
        if (comes && what.clip) {
            m_plan.clip = findClip(QString::fromLatin1(what.clip));
            m_plan.playAt = pulse::rtclock_now() + in;
            m_plan.playAtBoot = bootUsecs() + in;
        }
        break;
    }
    }
    if (m_link == Link::Disconnected)
        askToConnect(lock);
    else
        armOpen(lock);
}

void PulseBackend::arm(const Locked &, pa_time_event *timer, std::uint64_t at)
{
    if (m_context && timer)
        pulse::context_rttime_restart(m_context, timer, at);
}

void PulseBackend::armOpen(const Locked &lock)
{
    // The opening is waited for a day at a time: the library's main loop holds a wait as a
    // signed 32-bit count of milliseconds, and fails on one of 24.86 days or more.
    const pa_usec_t step = pulse::rtclock_now() + longestWait;
    arm(lock, m_openTimer,
        m_plan.openAt == PA_USEC_INVALID ? PA_USEC_INVALID : std::min(m_plan.openAt, step));
}

void PulseBackend::onOpenTime(pa_mainloop_api *, pa_time_event *timer, const struct timeval *,
                              void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    const Locked &lock = Locked::inCallback();
    self->arm(lock, timer, PA_USEC_INVALID);
    // The timer also looks for a server gone while a play is expected.
    if (self->m_plan.openAt != PA_USEC_INVALID) {
        if (pulse::rtclock_now() < self->m_plan.openAt) {
            self->armOpen(lock);
            return;
        }
        self->m_plan.openAt = PA_USEC_INVALID;
        // Open until a little after the play is due; the play itself keeps it open longer.
        self->keepOpen(lock, openAhead + lingerTime);
        if (self->m_plan.clip)
            self->arm(lock, self->m_playTimer, self->m_plan.playAt);
    }
    self->openStream(lock);
}

void PulseBackend::onCloseTime(pa_mainloop_api *, pa_time_event *timer, const struct timeval *,
                               void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    const Locked &lock = Locked::inCallback();
    self->arm(lock, timer, PA_USEC_INVALID);
    switch (self->m_streamState) {
    case Stream::Closed:
        return;
    case Stream::Opening:
        // A stream the server has not made yet cannot be taken back from it: it is closed once
        // it is made, unless a play wants it by then.
        return;
    case Stream::Open:
    case Stream::Draining:
        break;
    }
    // A sink of long latency may not yet have sounded all it was handed: closed now, the
    // stream would take the rest with it.
    if (self->m_sounding) {
        self->setStream(lock, Stream::Draining);
        if (self->askWhereItReads(lock))
            return;
    }
    self->closeStream(lock);
}

void PulseBackend::keepOpen(const Locked &lock, std::uint64_t usecs)
{
    const std::uint64_t until = pulse::rtclock_now() + usecs;
    if (until <= m_plan.openUntil)
        return;
    m_plan.openUntil = until;
    if (m_streamState == Stream::Draining)
        setStream(lock, Stream::Open);
    arm(lock, m_closeTimer, m_plan.openUntil);
}

void PulseBackend::askToConnect(const Locked &)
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
    if (self->m_link == Link::Disconnected)
        self->connect(Locked::inCallback());
}

void PulseBackend::connect(const Locked &lock)
{
    disconnect(lock);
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
    if (!m_context)
        return;
    pulse::context_set_state_callback(m_context, &PulseBackend::onContextState, this);
    // The plan's opening is waited for again on the new connection.
    m_openTimer =
        pulse::context_rttime_new(m_context, PA_USEC_INVALID, &PulseBackend::onOpenTime, this);
    armOpen(lock);
    m_closeTimer =
        pulse::context_rttime_new(m_context, PA_USEC_INVALID, &PulseBackend::onCloseTime, this);
    m_playTimer =
        pulse::context_rttime_new(m_context, PA_USEC_INVALID, &PulseBackend::onPlayTime, this);
    if (m_plan.clip && !m_plan.started && m_plan.openAt == PA_USEC_INVALID)
        arm(lock, m_playTimer, m_plan.playAt);
    setLink(lock, Link::Connecting);
    // Never start a server of our own: without one the program simply stays silent.
    if (pulse::context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        setLink(lock, Link::Disconnected);
}

void PulseBackend::disconnect(const Locked &lock)
{
    closeStream(lock);
    for (pa_time_event **timer : {&m_openTimer, &m_closeTimer, &m_playTimer}) {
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

void PulseBackend::setLink(const Locked &lock, Link link)
{
    if (link != m_link)
        qCDebug(soundLog, "link %s -> %s", nameOf(m_link), nameOf(link));
    m_link = link;
    if (link != Link::Disconnected)
        return;
    m_pending = nullptr;
    closeStream(lock);
    // While a play is expected, the server is looked for again until the stream's time is up.
    if (m_plan.expecting != Expected::Kind::Nothing && m_plan.openUntil > pulse::rtclock_now() &&
        m_plan.openAt == PA_USEC_INVALID)
        arm(lock, m_openTimer, pulse::rtclock_now() + reconnectAfter);
}

void PulseBackend::setStream(const Locked &, Stream stream)
{
    if (stream != m_streamState)
        qCDebug(soundLog, "stream %s -> %s", nameOf(m_streamState), nameOf(stream));
    m_streamState = stream;
}

void PulseBackend::openStream(const Locked &lock)
{
    if (m_link == Link::Disconnected)
        askToConnect(lock);
    if (m_link != Link::Ready || m_stream)
        return;
    m_heldUsecs = m_openLatencyUsecs;
    const pa_buffer_attr attr = bufferFor(m_heldUsecs);
    m_stream = pulse::stream_new(m_context, m_name.constData(), &streamSpec, nullptr);
    if (!m_stream)
        return;
    setStream(lock, Stream::Opening);
    m_sounding = nullptr;
    m_mayRepeat = false;
    m_beat = {};
    m_writes = 0;
    m_asking = false;
    m_askAgain = false;
    m_delayUsecs = 0;
    m_placed = false;
    m_frames = StreamFrames::openedAt(now());
    // Opened again before the plan's time is up, it stays open until then.
    if (m_plan.openUntil > pulse::rtclock_now())
        arm(lock, m_closeTimer, m_plan.openUntil);
    pulse::stream_set_state_callback(m_stream, &PulseBackend::onStreamState, this);
    if (pulse::stream_connect_playback(m_stream, nullptr, &attr, pa_stream_flags_t(0), nullptr,
                                       nullptr) < 0)
        closeStream(lock);
}

void PulseBackend::closeStream(const Locked &lock)
{
    // The plan stays as it is.
    setStream(lock, Stream::Closed);
    arm(lock, m_closeTimer, PA_USEC_INVALID);
    if (!m_stream)
        return;
    pulse::stream_set_state_callback(m_stream, nullptr, nullptr);
    pulse::stream_disconnect(m_stream);
    pulse::stream_unref(m_stream);
    m_stream = nullptr;
}

std::int64_t PulseBackend::soundingFrames() const
{
    return std::int64_t(m_sounding->samples.size() / 2);
}

std::uint64_t PulseBackend::now() const
{
    return m_clock ? m_clock() : pulse::rtclock_now();
}

bool PulseBackend::askWhereItReads(const Locked &)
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
    const Locked &lock = Locked::inCallback();
    if (stream != self->m_stream)
        return;
    self->m_asking = false;
    const bool current = self->m_askedFor == self->m_clips && self->m_askedAt == self->m_writes;
    if (self->m_askAgain || !current) {
        self->m_askAgain = false;
        self->askWhereItReads(lock);
    }
    const bool draining = self->m_streamState == Stream::Draining;
    const pa_timing_info *timing = success ? pulse::stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->write_index_corrupt) {
        // With no report to wait for, a stream whose time is up closes at once, and a play
        // waiting is written from the sample the server plays next.
        if (draining && !self->m_asking)
            self->closeStream(lock);
        else if (self->m_pending && !self->m_asking)
            self->writeNow(lock);
        return;
    }
    if (!current)
        return;
    // A clip written where the server read sounds as long after its play as the sink then
    // held.
    self->m_delayUsecs = std::max<std::uint64_t>(self->m_delayUsecs, timing->sink_usec);
    const std::int64_t sounding =
        self->m_frames.place((timing->write_index - timing->read_index) / std::int64_t(frameBytes),
                             timing->sink_usec, self->now());
    self->m_placed = true;
    if (self->m_pending)
        self->writeNow(lock);
    if (!draining)
        return;
    // The stream closes once its last sound has played, and is asked again when it should have.
    const std::int64_t ahead = self->m_frames.soundEnd - sounding;
    if (ahead <= 0) {
        self->closeStream(lock);
        return;
    }
    self->m_plan.openUntil =
        pulse::rtclock_now() + pa_usec_t(ahead) * PA_USEC_PER_SEC / outputRate + callOffMargin;
    self->arm(lock, self->m_closeTimer, self->m_plan.openUntil);
}

void PulseBackend::onSinkInfo(pa_context *, const pa_sink_info *sink, int eol, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    if (eol || !sink || !self->m_stream ||
        pulse::stream_get_device_index(self->m_stream) != sink->index)
        return;
    // A sink of fixed latency, as a network's, may report less in a moment than it holds.
    self->m_delayUsecs =
        std::max<std::uint64_t>(self->m_delayUsecs, heldAtMost(sink->configured_latency));
}

void PulseBackend::writeNow(const Locked &lock)
{
    if (!m_pending || !streamUp())
        return;
    // On a sink that holds long, the clip starts at the frame that sounds m_delayUsecs from now;
    // on a short one, or where the server was last seen reading past that frame (catching up
    // after a hang), at the sample the server plays next, which the sink sounds soon.
    const std::int64_t at = framesSinceFirst() +
                            (std::int64_t(m_delayUsecs) - std::int64_t(m_frames.soundsAfterUsecs)) *
                                std::int64_t(outputRate) / std::int64_t(PA_USEC_PER_SEC);
    const bool placed =
        m_placed && m_delayUsecs >= longLatency &&
        at >= framesRead() + std::int64_t(callOffMargin * outputRate / PA_USEC_PER_SEC);
    // What is left of the clip sounding and of the repeats written after it, with a margin for
    // the server running behind the clock: the new clip's silence reaches past it all.
    const std::int64_t left =
        m_sounding || placed ? m_frames.writeIndex - framesSinceFirst() + std::int64_t(trailFrames)
                             : 0;
    m_sounding = m_pending;
    m_soundingLeft = m_left;
    m_soundingRight = m_right;
    m_pending = nullptr;
    ++m_clips;
    if (placed) {
        m_frames.countFrom(at);
        m_frames.playedAt += m_frames.soundsAfterUsecs - m_delayUsecs;
        m_frames.soundsAfterUsecs = m_delayUsecs;
        m_frames.soundsAfterKnown = true;
    } else {
        m_frames.startAtRead(now());
    }
    // A play that waited for the server while the windows keep a beat sounds from where it
    // would be by now: the play on the next beat, which starts the clip again, cuts one that
    // did not start there, and the clip starts once a beat.
    std::int64_t from = 0;
    if (!placed && m_plan.expecting == Expected::Kind::Repeats && m_plan.beatMsecs > 0) {
        const std::uint64_t waited = now() > m_pendingAt ? now() - m_pendingAt : 0;
        from = std::min(std::int64_t(waited * outputRate / PA_USEC_PER_SEC), soundingFrames());
        m_frames.countFrom(-from);
    }
    m_mayRepeat = true;
    m_beat = {};
    m_frames.soundEnd = soundingFrames();
    const std::int64_t length = soundingFrames() + std::int64_t(trailFrames);
    writeFrames(lock, from, std::max(length, left + from), !placed);
    if (!placed)
        askWhereItReads(lock);
}

void PulseBackend::writeRepeats(const Locked &lock)
{
    if (!m_beat.repeats())
        return;
    // The call for a repeat comes about when it is due; with two more written beyond it, a
    // call up to a beat late still finds the next one written.
    if (m_beat.written < m_beat.called + 2) {
        const int from = m_beat.written + 1;
        m_beat.written = std::max(
            m_beat.called + 2, int(double(framesSinceFirst() + aheadFrames) / m_beat.periodFrames));
        const std::int64_t length = soundingFrames() + std::int64_t(trailFrames);
        m_frames.soundEnd = m_beat.start(m_beat.written) + soundingFrames();
        writeFrames(lock, m_beat.start(from),
                    std::max(m_beat.start(m_beat.written) + length, m_frames.writeIndex), false);
    }
    // Every call asks where the server reads: one that hung plays the stream later than the
    // clock says once it goes on, and the play after its answer starts the repeats again on
    // the program's beat, rather than two seconds later at the next write.
    askWhereItReads(lock);
}

void PulseBackend::takeBackRepeats(const Locked &lock)
{
    // What the sink may already have been handed sounds as written: a repeat that starts
    // within its buffer beyond where the server reads sounds whole.
    // Where it reads, not where it sounds: a sink of long latency sounds what it read long ago.
    const std::int64_t taken =
        framesRead() + std::int64_t((m_heldUsecs + callOffMargin) * outputRate / PA_USEC_PER_SEC);
    const int last = std::max(m_beat.called, m_beat.at(taken));
    if (last >= m_beat.written)
        return;
    m_beat.written = last;
    m_frames.soundEnd = m_beat.start(last) + soundingFrames();
    writeFrames(lock, m_beat.start(last + 1), m_frames.writeIndex, false);
}

void PulseBackend::callOffRepeats(const Locked &lock)
{
    m_mayRepeat = false;
    if (!streamUp() || !m_beat.repeats())
        return;
    const int written = m_beat.written;
    takeBackRepeats(lock);
    if (m_beat.written == written)
        return;
    // The ring ends with the last repeat the sink was handed; the stream need not stay open
    // for the silence written over those taken back.
    const std::int64_t sounds = m_frames.soundEnd - framesSinceFirst();
    m_plan.openUntil = 0;
    keepOpen(lock, pa_usec_t(std::max<std::int64_t>(sounds, 0)) * PA_USEC_PER_SEC / outputRate +
                       m_delayUsecs + lingerTime);
}

void PulseBackend::writeFrames(const Locked &lock, std::int64_t from, std::int64_t to,
                               bool fromNext)
{
    if (to <= from)
        return;
    const std::int64_t left = std::max<std::int64_t>(to - framesSinceFirst(), 0);
    keepOpen(lock, pa_usec_t(left) * PA_USEC_PER_SEC / outputRate + m_delayUsecs + lingerTime);
    const std::vector<std::int16_t> &samples = m_sounding->samples;
    const std::int64_t clipFrames = soundingFrames();
    pa_seek_mode_t seek = fromNext ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
    std::int64_t offset = fromNext ? 0 : (from - m_frames.writeIndex) * std::int64_t(frameBytes);
    int repeat = m_beat.at(from);
    std::int64_t next = repeat < m_beat.written ? m_beat.start(repeat + 1) : to;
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
                next = repeat < m_beat.written ? m_beat.start(repeat + 1) : to;
            }
            const std::int64_t at = frame - m_beat.start(repeat);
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
        m_frames.writeIndex = frame;
    }
    if (++m_writes == firstRepeatingWrite && m_heldUsecs < m_repeatLatencyUsecs) {
        m_heldUsecs = std::min(m_repeatLatencyUsecs, longestHeld);
        const pa_buffer_attr attr = bufferFor(m_repeatLatencyUsecs);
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
        self->setLink(Locked::inCallback(), Link::Disconnected);
        break;
    default:
        break;
    }
}

void PulseBackend::onServerInfo(pa_context *, const pa_server_info *server, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    const Locked &lock = Locked::inCallback();
    const bool graph = isPipeWire(server);
    self->m_openLatencyUsecs = graph ? graphLatency : firstLatency;
    self->m_repeatLatencyUsecs = graph ? graphRepeatLatency : repeatLatency;
    self->setLink(lock, Link::Ready);
    if (self->m_pending || self->m_plan.openUntil > pulse::rtclock_now())
        self->openStream(lock);
}

void PulseBackend::onStreamState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseBackend *>(userdata);
    const Locked &lock = Locked::inCallback();
    switch (pulse::stream_get_state(stream)) {
    case PA_STREAM_READY:
        self->setStream(lock, Stream::Open);
        if (pa_operation *operation = pulse::context_get_sink_info_by_index(
                self->m_context, pulse::stream_get_device_index(stream), &PulseBackend::onSinkInfo,
                self))
            pulse::operation_unref(operation);
        // A play waiting is written once the stream is placed.
        if (!self->m_pending && self->m_plan.openUntil <= pulse::rtclock_now())
            self->closeStream(lock);
        else if (!self->askWhereItReads(lock) && self->m_pending)
            self->writeNow(lock);
        break;
    case PA_STREAM_FAILED:
        // A stream whose making the library gave up on may still be made by a server that
        // was only slow, and would then stay there unnamed: only the connection's end takes
        // it back, and the back end connects again.
        if (pulse::context_get_state(self->m_context) == PA_CONTEXT_READY) {
            self->setLink(lock, Link::Disconnected);
            self->askToConnect(lock);
        }
        self->closeStream(lock);
        break;
    case PA_STREAM_TERMINATED:
        self->closeStream(lock);
        break;
    default:
        break;
    }
}

} // namespace audio
