// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"
#include "audio/PulseLibrary.h"

#include <QScopeGuard>
#include <QTest>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <pulse/pulseaudio.h>

// The sound back end's waits for a play to come, against a sound library of the test's own
// that runs its main loop in virtual time on the library's clock and tells what each wait asked
// of it: plays far ahead, and a server that goes and comes back meanwhile; tst_pulse reaches
// the real library with a few of these spans and restarts. Beside them, the arithmetic of the
// repeats' frames and of the server's reports.
namespace
{

namespace pulse = audio::pulse;

// The library's main loop hands poll() the wait for its next timer as an int of milliseconds,
// rounded up, and ends the program on one below zero; one of 2^32 ms or more wraps round and
// wakes it early, again and again.
bool withinTheLoopsLimit(pa_usec_t at, pa_usec_t now)
{
    return at == PA_USEC_INVALID || at <= now ||
           (at - now + PA_USEC_PER_MSEC - 1) / PA_USEC_PER_MSEC <=
               pa_usec_t(std::numeric_limits<std::int32_t>::max());
}

// The stream opens this long before an expected play.
constexpr pa_usec_t openingLead = 500 * PA_USEC_PER_MSEC;

// The library's clock starts well away from zero, as a machine's boot clock does.
constexpr pa_usec_t bootTime = 5 * 86400 * PA_USEC_PER_SEC + 12345;

// The library as the back end meets it while no clip plays: its threaded main loop, run by
// the test, a server that answers at once or none at all, and the streams the back end opens,
// which the server makes at once.
struct Library {
    struct Timer {
        pa_time_event_cb_t callback;
        void *userdata;
        pa_usec_t at;
    };
    struct Deferred {
        pa_defer_event_cb_t callback;
        void *userdata;
        bool enabled;
    };
    struct Context {
        pa_context_notify_cb_t callback = nullptr;
        void *userdata = nullptr;
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    };
    struct Stream {
        pa_stream_notify_cb_t callback = nullptr;
        void *userdata = nullptr;
        pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    };

    pa_usec_t now = bootTime;
    bool serverListens = true;
    pa_mainloop_api api{};
    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<std::unique_ptr<Deferred>> deferred;
    std::vector<std::unique_ptr<Context>> contexts;
    std::vector<std::unique_ptr<Stream>> streams;
    // The library's own callbacks, due at the next turn of its loop.
    std::deque<std::function<void()>> due;
    // When the stream is to open; the first wait asked for that the loop cannot take, or that
    // lies beyond the opening while it is still to come.
    pa_usec_t opening = PA_USEC_INVALID;
    QByteArray misfit;
    std::vector<pa_usec_t> connections;
    std::vector<pa_usec_t> opened;

    template <typename T> static bool holds(const std::vector<std::unique_ptr<T>> &all, T *one)
    {
        for (const auto &each : all)
            if (each.get() == one)
                return true;
        return false;
    }
    template <typename T> static void drop(std::vector<std::unique_ptr<T>> &all, T *one)
    {
        std::erase_if(all, [one](const auto &each) { return each.get() == one; });
    }

    // A library just loaded, on a machine just started; what the back end made in it is gone
    // with the back end.
    void reset(bool listens)
    {
        now = bootTime;
        serverListens = listens;
        opening = PA_USEC_INVALID;
        misfit.clear();
        due.clear();
        connections.clear();
        opened.clear();
    }

    int streamsOpen() const { return int(streams.size()); }

    // The server ends, failing every connection to it, and later listens again.
    void serverGoes()
    {
        serverListens = false;
        for (std::size_t i = 0; i < contexts.size(); ++i)
            if (contexts[i]->state == PA_CONTEXT_READY)
                setContextState(contexts[i].get(), PA_CONTEXT_FAILED);
    }
    void serverComes() { serverListens = true; }

    void ask(pa_usec_t at)
    {
        if (misfit.isEmpty() && (!withinTheLoopsLimit(at, now) ||
                                 (at != PA_USEC_INVALID && now < opening && at > opening)))
            misfit = "a wait asked for at " + QByteArray::number(now) + " us until " +
                     QByteArray::number(at) + " us";
    }

    void setContextState(Context *context, pa_context_state_t state)
    {
        context->state = state;
        if (context->callback)
            context->callback(reinterpret_cast<pa_context *>(context), context->userdata);
    }
    void setStreamState(Stream *stream, pa_stream_state_t state)
    {
        stream->state = state;
        if (stream->callback)
            stream->callback(reinterpret_cast<pa_stream *>(stream), stream->userdata);
    }

    // Runs the loop until its clock reads until: at each moment the deferred events and the
    // library's own callbacks, then the timers due, each disarmed as it fires, as the library
    // does. False where the loop spins, waking again and again at one moment, or wakes more
    // than a million times on the way, about once an hour over the longest span here.
    bool runUntil(pa_usec_t until)
    {
        constexpr int mostAtOneMoment = 100;
        constexpr int mostWakeups = 1000000;
        int atThisMoment = 0;
        for (int wakeups = 0;; ++wakeups) {
            for (int turns = 0; !due.empty() || anyEnabled(); ++turns) {
                if (turns == mostAtOneMoment)
                    return false;
                if (!due.empty()) {
                    const std::function<void()> callback = std::move(due.front());
                    due.pop_front();
                    callback();
                }
                for (std::size_t i = 0; i < deferred.size(); ++i)
                    if (deferred[i]->enabled)
                        deferred[i]->callback(&api,
                                              reinterpret_cast<pa_defer_event *>(deferred[i].get()),
                                              deferred[i]->userdata);
            }
            Timer *next = nullptr;
            for (const auto &timer : timers)
                if (timer->at != PA_USEC_INVALID && (!next || timer->at < next->at))
                    next = timer.get();
            if (!next || next->at > until)
                break;
            if (next->at > now) {
                now = next->at;
                atThisMoment = 0;
            }
            if (++atThisMoment > mostAtOneMoment || wakeups == mostWakeups)
                return false;
            const timeval tv{time_t(next->at / PA_USEC_PER_SEC),
                             suseconds_t(next->at % PA_USEC_PER_SEC)};
            next->at = PA_USEC_INVALID;
            next->callback(&api, reinterpret_cast<pa_time_event *>(next), &tv, next->userdata);
        }
        now = std::max(now, until);
        return true;
    }

    bool anyEnabled() const
    {
        for (const auto &each : deferred)
            if (each->enabled)
                return true;
        return false;
    }
};

Library library;

// Stands in for every function of the library the back end calls while no clip plays; those
// that write a clip are never reached.
void standIn()
{
    library.api.defer_new = [](pa_mainloop_api *, pa_defer_event_cb_t callback, void *userdata) {
        library.deferred.push_back(
            std::make_unique<Library::Deferred>(Library::Deferred{callback, userdata, true}));
        return reinterpret_cast<pa_defer_event *>(library.deferred.back().get());
    };
    library.api.defer_enable = [](pa_defer_event *event, int enabled) {
        reinterpret_cast<Library::Deferred *>(event)->enabled = enabled;
    };
    library.api.defer_free = [](pa_defer_event *event) {
        Library::drop(library.deferred, reinterpret_cast<Library::Deferred *>(event));
    };
    library.api.time_free = [](pa_time_event *event) {
        Library::drop(library.timers, reinterpret_cast<Library::Timer *>(event));
    };

    static int loop;
    pulse::threaded_mainloop_new = [] { return reinterpret_cast<pa_threaded_mainloop *>(&loop); };
    pulse::threaded_mainloop_get_api = [](pa_threaded_mainloop *) { return &library.api; };
    pulse::threaded_mainloop_set_name = [](pa_threaded_mainloop *, const char *) {};
    pulse::threaded_mainloop_start = [](pa_threaded_mainloop *) { return 0; };
    pulse::threaded_mainloop_stop = [](pa_threaded_mainloop *) {};
    pulse::threaded_mainloop_free = [](pa_threaded_mainloop *) {};
    // The test runs the loop on its own thread, between the back end's calls.
    pulse::threaded_mainloop_lock = [](pa_threaded_mainloop *) {};
    pulse::threaded_mainloop_unlock = [](pa_threaded_mainloop *) {};
    pulse::rtclock_now = [] { return library.now; };

    static int proplist;
    pulse::proplist_new = [] { return reinterpret_cast<pa_proplist *>(&proplist); };
    pulse::proplist_sets = [](pa_proplist *, const char *, const char *) { return 0; };
    pulse::proplist_free = [](pa_proplist *) {};
    static int operation;
    pulse::operation_unref = [](pa_operation *) {};

    pulse::context_new_with_proplist = [](pa_mainloop_api *, const char *, const pa_proplist *) {
        library.contexts.push_back(std::make_unique<Library::Context>());
        return reinterpret_cast<pa_context *>(library.contexts.back().get());
    };
    pulse::context_set_state_callback = [](pa_context *context, pa_context_notify_cb_t callback,
                                           void *userdata) {
        auto *c = reinterpret_cast<Library::Context *>(context);
        c->callback = callback;
        c->userdata = userdata;
    };
    pulse::context_get_state = [](const pa_context *context) {
        return reinterpret_cast<const Library::Context *>(context)->state;
    };
    // Where no server listens the library fails the connection before it returns, as it does
    // on a socket that is not there.
    pulse::context_connect = [](pa_context *context, const char *, pa_context_flags_t,
                                const pa_spawn_api *) {
        auto *c = reinterpret_cast<Library::Context *>(context);
        library.connections.push_back(library.now);
        library.setContextState(c, PA_CONTEXT_CONNECTING);
        if (!library.serverListens) {
            library.setContextState(c, PA_CONTEXT_FAILED);
            return -1;
        }
        library.due.push_back([c] {
            if (Library::holds(library.contexts, c))
                library.setContextState(c, PA_CONTEXT_READY);
        });
        return 0;
    };
    pulse::context_get_server_info = [](pa_context *context, pa_server_info_cb_t callback,
                                        void *userdata) {
        library.due.push_back([context, callback, userdata] {
            if (!Library::holds(library.contexts, reinterpret_cast<Library::Context *>(context)))
                return;
            pa_server_info server{};
            server.server_name = "pulseaudio";
            callback(context, &server, userdata);
        });
        return reinterpret_cast<pa_operation *>(&operation);
    };
    pulse::context_get_sink_info_by_index = [](pa_context *, std::uint32_t, pa_sink_info_cb_t,
                                               void *) -> pa_operation * { return nullptr; };
    pulse::context_disconnect = [](pa_context *context) {
        library.setContextState(reinterpret_cast<Library::Context *>(context),
                                PA_CONTEXT_TERMINATED);
    };
    pulse::context_unref = [](pa_context *context) {
        Library::drop(library.contexts, reinterpret_cast<Library::Context *>(context));
    };

    // Every wait the back end asks for is looked at.
    pulse::context_rttime_new = [](const pa_context *, pa_usec_t at, pa_time_event_cb_t callback,
                                   void *userdata) {
        library.ask(at);
        library.timers.push_back(
            std::make_unique<Library::Timer>(Library::Timer{callback, userdata, at}));
        return reinterpret_cast<pa_time_event *>(library.timers.back().get());
    };
    pulse::context_rttime_restart = [](const pa_context *, pa_time_event *event, pa_usec_t at) {
        library.ask(at);
        reinterpret_cast<Library::Timer *>(event)->at = at;
    };

    pulse::usec_to_bytes = [](pa_usec_t usecs, const pa_sample_spec *format) {
        return std::size_t(usecs * format->rate / PA_USEC_PER_SEC) * format->channels * 2;
    };
    pulse::stream_new = [](pa_context *, const char *, const pa_sample_spec *,
                           const pa_channel_map *) {
        library.opened.push_back(library.now);
        library.streams.push_back(std::make_unique<Library::Stream>());
        return reinterpret_cast<pa_stream *>(library.streams.back().get());
    };
    pulse::stream_set_state_callback = [](pa_stream *stream, pa_stream_notify_cb_t callback,
                                          void *userdata) {
        auto *s = reinterpret_cast<Library::Stream *>(stream);
        s->callback = callback;
        s->userdata = userdata;
    };
    pulse::stream_connect_playback = [](pa_stream *stream, const char *, const pa_buffer_attr *,
                                        pa_stream_flags_t, const pa_cvolume *, pa_stream *) {
        auto *s = reinterpret_cast<Library::Stream *>(stream);
        library.setStreamState(s, PA_STREAM_CREATING);
        library.due.push_back([s] {
            if (Library::holds(library.streams, s))
                library.setStreamState(s, PA_STREAM_READY);
        });
        return 0;
    };
    pulse::stream_get_state = [](const pa_stream *stream) {
        return reinterpret_cast<const Library::Stream *>(stream)->state;
    };
    pulse::stream_get_device_index = [](const pa_stream *) { return std::uint32_t(0); };
    pulse::stream_update_timing_info = [](pa_stream *, pa_stream_success_cb_t,
                                          void *) -> pa_operation * { return nullptr; };
    pulse::stream_disconnect = [](pa_stream *stream) {
        reinterpret_cast<Library::Stream *>(stream)->state = PA_STREAM_TERMINATED;
        return 0;
    };
    pulse::stream_unref = [](pa_stream *stream) {
        Library::drop(library.streams, reinterpret_cast<Library::Stream *>(stream));
    };
    pulse::assumeLoaded();
}

} // namespace

class PulseLimitsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aPlayFarAheadIsWaitedForWithinTheLibrarysLimits_data();
    void aPlayFarAheadIsWaitedForWithinTheLibrarysLimits();
    void aServerRestartedBeforeTheRingHasTheStreamOpenAhead_data();
    void aServerRestartedBeforeTheRingHasTheStreamOpenAhead();
    void aSoundThreadThatCannotStartLeavesTheProgramSilent_data();
    void aSoundThreadThatCannotStartLeavesTheProgramSilent();
    void eachFrameBelongsToTheRepeatStartedLastBeforeIt_data();
    void eachFrameBelongsToTheRepeatStartedLastBeforeIt();
    void aReportThatCountsShortIsTakenFurtherOn();
};

void PulseLimitsTest::initTestCase()
{
    standIn();
}

void PulseLimitsTest::aPlayFarAheadIsWaitedForWithinTheLibrarysLimits_data()
{
    QTest::addColumn<double>("msecs");
    // Whether the play comes while the machine runs.
    QTest::addColumn<bool>("comes");
    QTest::addColumn<bool>("server");
    const struct {
        const char *name;
        double msecs;
        bool comes;
    } spans[] = {
        {"2^31 ms", 2147483648.0, true},
        // The stream opens half a second ahead.
        {"2^31 ms and half a second", 2147484148.0, true},
        {"597 hours", 597 * 3600e3, true},
        {"2^32 ms", 4294967296.0, true},
        // A year's countdown once this much is left, its opening 2^31 ms and more past a
        // whole 2^32 ms away.
        {"2^32 + 2^31 ms and half a second", 6442451444.0, true},
        {"a year", 365 * 86400e3, true},
        {"10^6 hours", 1e6 * 3600e3, true},
        {"1e300 s", 1e303, false},
        {"the largest double", std::numeric_limits<double>::max(), false},
    };
    for (const auto &span : spans) {
        QTest::addRow("%s, with a server", span.name) << span.msecs << span.comes << true;
        QTest::addRow("%s, without one", span.name) << span.msecs << span.comes << false;
    }
}

void PulseLimitsTest::aPlayFarAheadIsWaitedForWithinTheLibrarysLimits()
{
    QFETCH(double, msecs);
    QFETCH(bool, comes);
    QFETCH(bool, server);
    library.reset(server);
    constexpr pa_usec_t second = PA_USEC_PER_SEC;
    {
        audio::PulseBackend backend(QStringLiteral("Будильник"));
        QVERIFY(backend.start());
        QVERIFY(library.runUntil(library.now));
        const pa_usec_t opening =
            comes ? library.now + pa_usec_t(msecs * PA_USEC_PER_MSEC) - openingLead
                  : PA_USEC_INVALID;
        library.opening = opening;
        const pa_usec_t calledAt = library.now;
        library.connections.clear();
        backend.expect(audio::Expected::playIn(msecs));
        // The sound thread waits for the opening meanwhile, in waits the library takes, and
        // neither opens a stream ahead of its time nor, without a server, looks for one again
        // for it; a play that never comes is waited for as long as the farthest that does.
        const pa_usec_t farthest = bootTime + pa_usec_t(1e6 * 3600 * PA_USEC_PER_SEC);
        QVERIFY(library.runUntil(comes ? opening - 1 : farthest));
        QVERIFY2(library.misfit.isEmpty(), library.misfit.constData());
        QVERIFY(library.opened.empty());
        for (const pa_usec_t at : library.connections)
            QCOMPARE(at, calledAt);
        if (comes) {
            // Then it opens the stream, or without a server looks for one again.
            const std::size_t connections = library.connections.size();
            QVERIFY(library.runUntil(opening));
            if (server) {
                QCOMPARE(library.opened.size(), std::size_t(1));
                QCOMPARE(library.opened[0], opening);
            } else {
                QVERIFY(library.opened.empty());
                QVERIFY(library.connections.size() > connections);
                QCOMPARE(library.connections[connections], opening);
            }
            backend.expect(audio::Expected::nothing());
            QVERIFY(library.runUntil(library.now + second));
            QCOMPARE(library.streamsOpen(), 0);
        }
        // A ring due now opens the stream at once, or looks for a server at once, and the
        // stream closes again when called off.
        library.opened.clear();
        library.connections.clear();
        const pa_usec_t ringAt = library.now;
        backend.expect(audio::Expected::playIn(0));
        QVERIFY(library.runUntil(ringAt));
        if (server) {
            QCOMPARE(library.opened.size(), std::size_t(1));
            QCOMPARE(library.opened[0], ringAt);
        } else {
            QVERIFY(library.opened.empty());
            QVERIFY(!library.connections.empty());
            QCOMPARE(library.connections[0], ringAt);
        }
        backend.expect(audio::Expected::nothing());
        QVERIFY(library.runUntil(ringAt + second));
        QVERIFY2(library.misfit.isEmpty(), library.misfit.constData());
        QCOMPARE(library.streamsOpen(), 0);
    }
    // The back end leaves nothing of its own in the library.
    QVERIFY(library.timers.empty());
    QVERIFY(library.deferred.empty());
    QVERIFY(library.contexts.empty());
}

void PulseLimitsTest::aServerRestartedBeforeTheRingHasTheStreamOpenAhead_data()
{
    // When the server goes and comes back, in milliseconds before the ring.
    QTest::addColumn<int>("goes");
    QTest::addColumn<int>("comes");
    QTest::newRow("long before the opening") << 3000 << 2800;
    QTest::newRow("just before the opening, back after it") << 600 << 350;
    QTest::newRow("after the opening, back at once") << 400 << 400;
    QTest::newRow("after the opening, back 0.2 s later") << 450 << 250;
}

void PulseLimitsTest::aServerRestartedBeforeTheRingHasTheStreamOpenAhead()
{
    QFETCH(int, goes);
    QFETCH(int, comes);
    library.reset(true);
    constexpr pa_usec_t ms = PA_USEC_PER_MSEC;
    {
        audio::PulseBackend backend(QStringLiteral("Будильник"));
        QVERIFY(backend.start());
        QVERIFY(library.runUntil(library.now));
        const pa_usec_t ringAt = library.now + 5000 * ms;
        backend.expect(audio::Expected::playIn(5000));
        QVERIFY(library.runUntil(ringAt - pa_usec_t(goes) * ms));
        QCOMPARE(library.streamsOpen(), goes >= 500 ? 0 : 1);
        library.serverGoes();
        QCOMPARE(library.streamsOpen(), 0);
        QVERIFY(library.runUntil(ringAt - pa_usec_t(comes) * ms));
        library.serverComes();
        // The stream is open again by a little after the server came back, and well before
        // the ring, as it would have been without the restart.
        QVERIFY(library.runUntil(std::max(ringAt - 500 * ms, ringAt - pa_usec_t(comes) * ms) +
                                 100 * ms));
        QCOMPARE(library.streamsOpen(), 1);
        QVERIFY(library.opened.back() <= ringAt - 150 * ms);
        // Called off, it closes, and the sound thread looks for no server any longer.
        backend.expect(audio::Expected::nothing());
        QVERIFY(library.runUntil(ringAt + 2000 * ms));
        QCOMPARE(library.streamsOpen(), 0);
        library.serverGoes();
        library.connections.clear();
        QVERIFY(library.runUntil(ringAt + 5000 * ms));
        QVERIFY(library.connections.empty());
        QVERIFY2(library.misfit.isEmpty(), library.misfit.constData());
    }
    QVERIFY(library.timers.empty());
    QVERIFY(library.contexts.empty());
}

void PulseLimitsTest::aSoundThreadThatCannotStartLeavesTheProgramSilent_data()
{
    QTest::addColumn<bool>("made");
    QTest::newRow("not made") << false;
    QTest::newRow("made, not started") << true;
}

void PulseLimitsTest::aSoundThreadThatCannotStartLeavesTheProgramSilent()
{
    QFETCH(bool, made);
    library.reset(true);
    const auto newLoop = pulse::threaded_mainloop_new;
    const auto startLoop = pulse::threaded_mainloop_start;
    const auto restore = qScopeGuard([&] {
        pulse::threaded_mainloop_new = newLoop;
        pulse::threaded_mainloop_start = startLoop;
    });
    if (made)
        pulse::threaded_mainloop_start = [](pa_threaded_mainloop *) { return -1; };
    else
        pulse::threaded_mainloop_new = []() -> pa_threaded_mainloop * { return nullptr; };
    audio::PulseBackend backend(QStringLiteral("Будильник"));
    QVERIFY(!backend.start());
    const audio::Clip clip{QStringLiteral("clip"), std::vector<std::int16_t>(200)};
    backend.expect(audio::Expected::playIn(100));
    backend.play(clip);
    backend.expect(audio::Expected::nothing());
    QVERIFY(!backend.deviceReady());
    QVERIFY(!backend.start());
    QVERIFY(library.contexts.empty());
    QVERIFY(library.timers.empty());
}

void PulseLimitsTest::eachFrameBelongsToTheRepeatStartedLastBeforeIt_data()
{
    QTest::addColumn<double>("period");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<int>("repeat");
    // A beat of 200.02 ms: the repeats start at frames 4410, 8821 (8820.9 rounded), 13231...
    const double period = 200.02 * 22050 / 1000;
    QTest::newRow("before the first repeat") << period << qint64(4409) << 0;
    QTest::newRow("the first repeat's first frame") << period << qint64(4410) << 1;
    QTest::newRow("the frame before the second") << period << qint64(8820) << 1;
    QTest::newRow("the second repeat's first frame") << period << qint64(8821) << 2;
    QTest::newRow("past the last written") << period << qint64(1000000) << 5;
    QTest::newRow("before the clip") << period << qint64(-10) << 0;
    QTest::newRow("no beat") << 0.0 << qint64(9000) << 0;
}

void PulseLimitsTest::eachFrameBelongsToTheRepeatStartedLastBeforeIt()
{
    QFETCH(double, period);
    QFETCH(qint64, frame);
    QFETCH(int, repeat);
    const audio::Beat beat{period, 5, 0};
    QCOMPARE(beat.at(frame), repeat);
    if (beat.repeats())
        QCOMPARE(beat.nearest(beat.start(repeat) + 2), repeat);
}

void PulseLimitsTest::aReportThatCountsShortIsTakenFurtherOn()
{
    // A clip written from where the server reads, 0.1 s after the stream opened, and its
    // frames up to 22050 handed over.
    constexpr std::uint64_t opened = 5000000;
    audio::StreamFrames frames = audio::StreamFrames::openedAt(opened);
    frames.startAtRead(opened + 100000);
    frames.writeIndex = 22050;
    // Half a second later the server says it reads 11025 frames on, its sink holding 10 ms:
    // the frame sounding then was played 0.5 s before.
    const std::int64_t sounding = frames.place(11025, 10000, opened + 600000);
    QCOMPARE(sounding, 11025 - 220);
    QCOMPARE(frames.read(opened + 600000), 11025);
    QCOMPARE(frames.playedAt,
             opened + 600000 - (11025 - 220) * std::uint64_t(1000000) / 22050 - 10000);
    QCOMPARE(frames.sinceFirst(frames.playedAt + 1000000), 22050);
    // A report that puts the reading before the clip's start counts short by that much, and
    // so does every later one.
    frames.place(22050 + 441, 10000, opened + 700000);
    QCOMPARE(frames.read(opened + 700000), 0);
    QCOMPARE(frames.readLag, 441);
    frames.place(22050 - 4410, 10000, opened + 900000);
    QCOMPARE(frames.read(opened + 900000), 4410 + 441);
    // Counted from a repeat at frame 4410 on, the frames keep their moments.
    const std::uint64_t before = frames.playedAt;
    frames.countFrom(4410);
    QCOMPARE(frames.read(opened + 900000), 441);
    QCOMPARE(frames.playedAt, before + 200000);
}

QTEST_GUILESS_MAIN(PulseLimitsTest)
#include "tst_pulse_limits.moc"
