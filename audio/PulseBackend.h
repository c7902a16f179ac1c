// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "audio/AudioBackend.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct pa_context;
struct pa_defer_event;
struct pa_mainloop_api;
struct pa_server_info;
struct pa_sink_info;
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
// writes over it where it is to sound, as long after the play as the sink holds what it is
// handed, which cuts the clip off there, on a sink of any latency. A clip that repeats on a
// beat is handed over two seconds of repeats at a time, each at its own place in the stream,
// and the plays that come when those are due write nothing but ask where the server reads,
// so that after a hang of the server the next play starts them again on the beat. The levels scale
// the samples themselves, so the system's volumes and other programs' streams are left alone. With
// no server the program is silent; each play while disconnected tries to connect again, and the
// clip sounds once the stream is up.
class PulseBackend final : public AudioBackend
{
public:
    // name: the program's, as the sound server shows it.
    // clock: the monotonic clock, in microseconds, by which the back end tells where the server
    // plays in the stream between its reports; the sound library's, unless a test gives one
    // that runs apart from the sound card's, as every real card's does a little.
    explicit PulseBackend(const QString &name, std::uint64_t (*clock)() = nullptr);
    ~PulseBackend() override;
    PulseBackend(const PulseBackend &) = delete;
    PulseBackend &operator=(const PulseBackend &) = delete;

    // Loads the sound library, starts the sound thread and connects from there, on the first
    // call; whether the thread runs. The program calls it once its window is drawn: loaded at
    // exec, the library and the dozen it brings held up the first frame. Until then no device
    // is ready, and a play or an expected one starts it first. Without the library the program
    // is silent.
    bool start();

    bool deviceReady() override;
    void play(const Clip &clip, std::uint16_t left, std::uint16_t right) override;
    void expectPlayIn(double msecs) override;
    void repeatEvery(double msecs) override;

private:
    enum class State { Disconnected, Connecting, Ready };

    // Has the sound thread connect once it runs next, from onConnectSoon.
    void askToConnectLocked();
    void connectLocked();
    void disconnectLocked();
    void openStreamLocked();
    void closeStreamLocked();
    // Writes the play waiting, from the sample the server plays next.
    void writeNowLocked();
    // Writes the repeats due within the next two seconds, if the last call left few ahead, and
    // asks where the server reads.
    void writeRepeatsLocked();
    // Takes back the repeats written ahead that the sink has not yet been handed.
    void callOffRepeatsLocked();
    // Writes the frames [from, to) of the sounding clip and its repeats, from the stream's
    // write index, or from the sample the server plays next.
    void writeFramesLocked(std::int64_t from, std::int64_t to, bool fromNext);
    // Where repeat n of the sounding clip starts, in frames from the first; and which repeat
    // sounds at a frame.
    std::int64_t repeatStart(int n) const;
    int repeatAt(std::int64_t frame) const;
    // Counts the frames from this one on instead, and when it sounds, by the clock.
    void countFramesFrom(std::int64_t frame);
    // The sounding clip's length in frames.
    std::int64_t soundingFrames() const;
    // Frames played since the sounding clip's first, as the clock tells: the frame that sounds
    // m_delay from now; and the frame the server reads next, from its last report.
    std::int64_t framesSinceFirst() const;
    std::int64_t framesRead() const;
    std::uint64_t now() const;
    // Asks the server where it reads in the stream, to set the clock's mapping right; whether
    // a report is on its way.
    bool askWhereItReadsLocked();
    void keepOpenLocked(std::uint64_t usecs);
    void armLocked(pa_time_event *timer, std::uint64_t at);
    // Arms the open timer for m_openAt, or for a step towards it where it lies far ahead.
    void armOpenLocked();
    void setState(State state);

    static void onConnectSoon(pa_mainloop_api *, pa_defer_event *, void *self);
    static void onContextState(pa_context *context, void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *server, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onOpenTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onCloseTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onTiming(pa_stream *stream, int success, void *self);
    static void onSinkInfo(pa_context *context, const pa_sink_info *sink, int eol, void *self);

    std::uint64_t (*m_clock)();
    // The program's name and desktop id, taken once: the sound thread may connect again later.
    QByteArray m_name;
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
    // The sink buffer a new stream asks for and a repeating one, in microseconds, as suits the
    // server, and the one the stream counts the sink to hold now.
    std::uint64_t m_openLatency = 0;
    std::uint64_t m_repeatLatency = 0;
    std::uint64_t m_latency = 0;
    // On the sound library's monotonic clock, in microseconds: when the stream opens for an
    // expected play (or never: all bits set), and until when it stays open.
    std::uint64_t m_openAt = std::uint64_t(-1);
    std::uint64_t m_openUntil = 0;

    // The clip to be written once the stream is up, at its levels.
    const Clip *m_pending = nullptr;
    std::uint16_t m_left = 0;
    std::uint16_t m_right = 0;

    // How long after its play a clip sounds on this stream, in microseconds: the most the sink
    // holds before it sounds what it was handed, as it says and as its reports have shown.
    // Once a report has placed the stream's frames on the clock, each clip is written where
    // it is to sound that long after its play, so that clips and repeats keep the time between
    // their plays on a sink of any latency.
    std::uint64_t m_delay = 0;
    bool m_placed = false;
    // How long after its play the sounding clip's first frame sounds: m_delay for a clip
    // written where it is to sound, and for one written where the server read, what the sink
    // held then, as the first report after it tells. The clock counts the beat from the play.
    std::uint64_t m_soundsAfter = 0;
    bool m_soundsAfterKnown = false;
    // The close timer has found the time up, and the stream closes once a report shows the
    // last sound played.
    bool m_closeWhenPlayed = false;

    // The clip sounding, at its levels, and when it was played, on the sound library's clock:
    // its first frame sounds m_soundsAfter later; it repeats every m_period frames (never
    // while 0). Repeats up to m_written are in the stream, those up to m_called have
    // been played by the program. The clip may repeat until the repeats are called off.
    const Clip *m_sounding = nullptr;
    bool m_mayRepeat = false;
    std::uint16_t m_soundingLeft = 0;
    std::uint16_t m_soundingRight = 0;
    std::uint64_t m_first = 0;
    double m_period = 0;
    int m_written = 0;
    int m_called = 0;
    // In frames from the sounding clip's first: the stream's write index, which every write
    // leaves at the end of all the stream was given.
    std::int64_t m_writeIndex = 0;
    // In the same frames: where the last sound written ends, and where the server last said
    // it read, at that moment on the clock.
    std::int64_t m_soundEnd = 0;
    std::int64_t m_readAt = 0;
    std::uint64_t m_readWhen = 0;
    // In the same frames, where the server read when a clip was last written from the sample
    // it plays next, if one was: no later report can place the reading before that. One that
    // does counts short, as PipeWire's PulseAudio interface does for the rest of a stream's
    // life once its main thread was held up for longer than its queue of messages from the
    // graph holds; the stream's reports are then taken that much further on (m_readLag, in
    // frames).
    std::optional<std::int64_t> m_readFrom;
    std::int64_t m_readLag = 0;
    // Counts the clips written from the sample the server plays next: a report of where it
    // reads is taken only for the clip it was asked for in.
    unsigned m_clips = 0;
    unsigned m_askedFor = 0;
    // The stream's writes so far: the second gives it the longer sink buffer of a repeating
    // stream, and a report is taken only when none came after it was asked for.
    int m_writes = 0;
    int m_askedAt = 0;
    // Whether a report is on its way, and whether it is to be asked for again once it comes.
    bool m_asking = false;
    bool m_askAgain = false;
};

} // namespace audio
