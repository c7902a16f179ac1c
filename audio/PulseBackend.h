// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "audio/AudioBackend.h"
#include "audio/Beat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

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

class Locked;

// Sounds the clips through the desktop's sound server (PulseAudio, or PipeWire through
// pipewire-pulse) on one playback stream of the program's own, open only around its plays, so
// that the server sleeps meanwhile. How it goes about it is told once, beside its states, at
// the top of PulseBackend.cpp. With no server the program is silent.
class PulseBackend final : public AudioBackend
{
public:
    // The connection to the server, and the program's stream there.
    enum class Link { Disconnected, Connecting, Ready };
    enum class Stream { Closed, Opening, Open, Draining };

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
    // is ready, and a play or an expected one starts it first. Without the library, or where
    // the thread cannot start, the program is silent.
    bool start();

    bool deviceReady() override;
    void setLevels(std::uint16_t left, std::uint16_t right) override;
    void play(const Clip &clip) override;
    void expect(const Expected &what) override;

private:
    // What the windows expect, which outlasts any connection and stream: when the stream is
    // to open for a play to come (never: all bits set), and until when it stays open, on the
    // sound library's monotonic clock, in microseconds; and the clip of that play, if the
    // windows named it, with its moment on that clock and on the boot clock, which the
    // windows count by, and whether the back end has started it at that moment itself.
    struct Plan {
        Expected::Kind expecting = Expected::Kind::Nothing;
        std::uint64_t openAt = std::uint64_t(-1);
        std::uint64_t openUntil = 0;
        // The beat the windows last said the clip just played repeats on, in milliseconds.
        double beatMsecs = 0;
        const Clip *clip = nullptr;
        std::uint64_t playAt = 0;
        std::uint64_t playAtBoot = 0;
        bool started = false;
    };

    void setLink(const Locked &, Link link);
    void setStream(const Locked &, Stream stream);
    bool streamUp() const
    {
        return m_streamState == Stream::Open || m_streamState == Stream::Draining;
    }

    void playNow(const Locked &, const Clip &clip);
    // Has the sound thread connect once it runs next, from onConnectSoon.
    void askToConnect(const Locked &);
    void connect(const Locked &);
    void disconnect(const Locked &);
    void openStream(const Locked &);
    void closeStream(const Locked &);
    // Writes the play waiting, where it is to sound or from the sample the server plays next.
    void writeNow(const Locked &);
    // Writes the repeats due within the next two seconds, if the last call left few ahead, and
    // asks where the server reads.
    void writeRepeats(const Locked &);
    // Takes back the repeats written ahead that the sink may not yet have been handed, with
    // silence in their place.
    void takeBackRepeats(const Locked &);
    void callOffRepeats(const Locked &);
    // Writes the frames [from, to) of the sounding clip and its repeats, from the stream's
    // write index, or from the sample the server plays next.
    void writeFrames(const Locked &, std::int64_t from, std::int64_t to, bool fromNext);
    std::int64_t soundingFrames() const;
    std::int64_t framesSinceFirst() const { return m_frames.sinceFirst(now()); }
    std::int64_t framesRead() const { return m_frames.read(now()); }
    std::uint64_t now() const;
    // Asks the server where it reads in the stream; whether a report is on its way.
    bool askWhereItReads(const Locked &);
    void keepOpen(const Locked &, std::uint64_t usecs);
    void arm(const Locked &, pa_time_event *timer, std::uint64_t at);
    // Arms the open timer for the plan's opening, or for a step towards it where it lies far
    // ahead.
    void armOpen(const Locked &);

    static void onConnectSoon(pa_mainloop_api *, pa_defer_event *, void *self);
    static void onContextState(pa_context *context, void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *server, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onOpenTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onCloseTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onPlayTime(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *self);
    static void onTiming(pa_stream *stream, int success, void *self);
    static void onSinkInfo(pa_context *context, const pa_sink_info *sink, int eol, void *self);

    std::uint64_t (*m_clock)();
    // The program's name and desktop id, taken once: the sound thread may connect again later.
    QByteArray m_name;
    QByteArray m_id;
    pa_threaded_mainloop *m_loop = nullptr;
    bool m_cannotStart = false;
    pa_mainloop_api *m_api = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_defer_event *m_connectSoon = nullptr;
    // When the stream opens ahead of an expected play, when it closes again, and when the
    // play expected is due.
    pa_time_event *m_openTimer = nullptr;
    pa_time_event *m_closeTimer = nullptr;
    pa_time_event *m_playTimer = nullptr;

    // The rest is under the sound thread's lock.
    Link m_link = Link::Disconnected;
    Stream m_streamState = Stream::Closed;
    Plan m_plan;
    std::uint16_t m_levelLeft = startLevel;
    std::uint16_t m_levelRight = startLevel;
    // The sink buffer a new stream asks for and a repeating one, in microseconds, as suits the
    // server, and the one the stream counts the sink to hold now.
    std::uint64_t m_openLatencyUsecs = 0;
    std::uint64_t m_repeatLatencyUsecs = 0;
    std::uint64_t m_heldUsecs = 0;

    // The clip to be written once the stream is up, at its levels, and when it was played.
    const Clip *m_pending = nullptr;
    std::uint64_t m_pendingAt = 0;
    std::uint16_t m_left = 0;
    std::uint16_t m_right = 0;

    // How long after its play a clip sounds on this stream, in microseconds: the most the sink
    // holds before it sounds what it was handed, as it says and as its reports have shown.
    // Once a report has placed the stream's frames on the clock, each clip is written where
    // it is to sound that long after its play, so that clips and repeats keep the time between
    // their plays on a sink of any latency.
    std::uint64_t m_delayUsecs = 0;
    bool m_placed = false;

    // The clip sounding, at its levels; it may repeat on its beat until the repeats are called
    // off. Its frames, and the stream's, are counted from its first.
    const Clip *m_sounding = nullptr;
    bool m_mayRepeat = false;
    std::uint16_t m_soundingLeft = 0;
    std::uint16_t m_soundingRight = 0;
    Beat m_beat;
    StreamFrames m_frames;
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

// The states' names, as the sound thread's log gives them.
const char *nameOf(PulseBackend::Link link);
const char *nameOf(PulseBackend::Stream stream);

} // namespace audio
