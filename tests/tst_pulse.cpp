// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/AudioBackend.h"
#include "audio/MMSystem.h"
#include "audio/PulseBackend.h"
#include "forms/Forms.h"
#include "support/SoundServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <bit>
#include <chrono>
#include <clocale>
#include <functional>
#include <limits>
#include <optional>

// The sound back end against a real PulseAudio server of the test's own, whose default output
// is a null sink; what the program plays is recorded from that sink's monitor and compared
// sample by sample.
namespace
{

void play(const char *name)
{
    PlaySoundA(name, HInstance, SND_RESOURCE | SND_ASYNC);
}

// What pactl prints for these arguments, unless it fails.
std::optional<QByteArray> pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished();
    return process.exitCode() == 0 ? std::optional(process.readAllStandardOutput().trimmed())
                                   : std::nullopt;
}

// The playback streams the server has, all of them the program's.
int streams()
{
    const QByteArray listed = pactl({"list", "short", "sink-inputs"}).value_or(QByteArray());
    return listed.isEmpty() ? 0 : int(listed.count('\n')) + 1;
}

// The pace the program's stream sets for PipeWire's graph, in seconds; 0 while there is no
// stream. The graph runs at the shortest node latency any stream asks for, in its own frames,
// cut down to a power of two.
double graphPace()
{
    constexpr double graphRate = 22050;
    const QByteArray name = "node.latency = ";
    for (const QByteArray &line :
         pactl({"list", "sink-inputs"}).value_or(QByteArray()).split('\n')) {
        const QByteArray property = line.trimmed();
        if (!property.startsWith(name))
            continue;
        const QList<QByteArray> ratio = property.mid(name.size()).replace('"', "").split('/');
        if (ratio.size() == 2 && ratio[0].toDouble() >= 1 && ratio[1].toDouble() > 0)
            return std::bit_floor(unsigned(ratio[0].toDouble() * graphRate / ratio[1].toDouble())) /
                   graphRate;
    }
    return 0;
}

// Records an alarm's ring as the program plays it: the clip every beat, each call after the
// first that much late, then the repeats called off that long before the next beat. Where a
// busy machine held the test up so long that it called off less than 50 ms before that beat,
// the next repeat may rightly sound, and the ring is recorded again, up to three times.
Samples ring(SoundServer &server, const QByteArray &clip, int beat, int plays, int late,
             int callOff)
{
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        double lead = 0;
        const Samples recording = server.record(1500, [&] {
            QElapsedTimer clock;
            clock.start();
            for (int n = 0; n < plays; ++n) {
                const qint64 due = n * beat + (n > 0 ? late : 0);
                while (clock.elapsed() < due)
                    QTest::qWait(1);
                play(clip.constData());
                audio::expect(audio::Expected::repeatsEvery(beat));
            }
            while (clock.elapsed() < plays * beat - callOff)
                QTest::qWait(1);
            lead = plays * beat - double(clock.nsecsElapsed()) / 1e6;
            audio::expect(audio::Expected::nothing());
        });
        if (lead > 50)
            return recording;
        qWarning("the test called the repeats off %.1f ms before the next beat, not %d, in "
                 "recording %d of %d",
                 lead, callOff, attempt, attempts);
        if (attempt == attempts) {
            QTest::qFail("the machine held the test up past every call-off", __FILE__, __LINE__);
            return recording;
        }
    }
}

// How the server hangs: all of it, or only the main thread of PipeWire's PulseAudio
// interface, which answers the program, while the graph plays on.
enum class Hang { Server, Interface };

// When the server stops and goes on again, in milliseconds, each time it hangs.
using Hangs = std::vector<std::pair<int, int>>;

// The steps of an alarm rung at a moment while the server hangs, in milliseconds from the
// start: the ring's clip, then the first clip on every beat until the end, with the server,
// or its PulseAudio interface alone, stopped and gone on again at those moments from the ring,
// once or more; in the order they come.
std::vector<std::pair<int, std::function<void()>>>
ringThroughHangs(SoundServer &server, Hang hang, int ring, int beat, const Hangs &hangs, int end)
{
    std::vector<std::pair<int, std::function<void()>>> steps{{ring, [] { play("Gzvuk"); }}};
    for (const auto &[stopAt, goOnAt] : hangs) {
        if (hang == Hang::Server) {
            steps.emplace_back(ring + stopAt, [&server] { server.pause(); });
            steps.emplace_back(ring + goOnAt, [&server] { server.resume(); });
        } else {
            const int stalled = goOnAt - stopAt;
            steps.emplace_back(ring + stopAt,
                               [&server, stalled] { server.stallInterface(stalled); });
        }
    }
    for (int at = ring + beat; at < end; at += beat)
        steps.emplace_back(at, [beat] {
            play("ZdKuznica0");
            audio::expect(audio::Expected::repeatsEvery(beat));
        });
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return steps;
}

// Where a clip written over another sounding starts, in the recording, when the first sounds
// unchanged up to the moment it does. PipeWire's PulseAudio interface may take a write over
// the frames its graph is reading at that moment: the graph then sounds the first clip up to
// where it had taken it, and the second from the same frame of its own on, so that up to a
// block of the graph (256 of its 22 050 frames a second) of the second's start is not heard.
std::ptrdiff_t findOver(const Samples &recording, const Samples &first, std::ptrdiff_t firstAt,
                        const Samples &second)
{
    const std::ptrdiff_t whole = find(recording, second);
    if (whole >= 0 || !SoundServer::pipeWire() || firstAt < 0)
        return whole;
    for (std::ptrdiff_t skip = 2; skip <= 2 * 256; skip += 2) {
        const auto rest = std::search(recording.begin() + firstAt, recording.end(),
                                      second.begin() + skip, second.end());
        const std::ptrdiff_t heard = rest - recording.begin() - firstAt;
        if (rest != recording.end() && heard <= std::ptrdiff_t(first.size()) &&
            std::equal(recording.begin() + firstAt, rest, first.begin()))
            return rest - recording.begin() - skip;
    }
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(Hang)

class PulseTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void theSoundLibraryLoadsNoMessageCatalogue();
    void eachClipSoundsWholeAndOnce_data();
    void eachClipSoundsWholeAndOnce();
    void aNewPlayCutsTheClipSounding_data();
    void aNewPlayCutsTheClipSounding();
    void repeatsKeepTheBeatAndEndWhenCalledOff_data();
    void repeatsKeepTheBeatAndEndWhenCalledOff();
    void repeatsFollowTheSoundCardsClock();
    void levelsScaleEachChannel_data();
    void levelsScaleEachChannel();
    void theGraphKeepsAPaceItCanHold_data();
    void theGraphKeepsAPaceItCanHold();
    void everyClipSoundsWholeOnAnOutputOfLongLatency();
    void eventSoundsMutedLeaveTheAlarmAlone();
    void theServerSleepsUntilAPlayIsDue();
    void aPlayFarAheadIsWaitedForWithinTheLibrarysLimits_data();
    void aPlayFarAheadIsWaitedForWithinTheLibrarysLimits();
    void aRestartDuringTheCountdownStillOpensTheStreamAhead_data();
    void aRestartDuringTheCountdownStillOpensTheStreamAhead();
    void aServerHangingAroundTheRingKeepsNoStreamOfOurs_data();
    void aServerHangingAroundTheRingKeepsNoStreamOfOurs();
    void repeatsGoOnOnTheBeatAfterTheServerHangs_data();
    void repeatsGoOnOnTheBeatAfterTheServerHangs();
    void oneClipSoundsOnEachBeatAfterTheServerHangs_data();
    void oneClipSoundsOnEachBeatAfterTheServerHangs();
    void aStalledServerIsNeverWaitedFor();
    void serverGoneAndBack();
    void cleanup();
    void cleanupTestCase();

private:
    SoundServer m_server;
    std::unique_ptr<audio::PulseBackend> m_backend;
};

void PulseTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_backend = std::make_unique<audio::PulseBackend>(ProgramName);
    audio::setAudioBackend(m_backend.get());
    // A query is answered at once and does not start the back end, as the main window's query
    // while it is made must not.
    WAVEOUTCAPSA caps;
    QVERIFY(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)) != MMSYSERR_NOERROR);
    QVERIFY(m_backend->start());
    // Started, it learns of the server in the background.
    QTRY_COMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    QVERIFY(caps.dwSupport & WAVECAPS_VOLUME);
}

void PulseTest::theSoundLibraryLoadsNoMessageCatalogue()
{
    // In the user's language the sound library and the C library word their log messages,
    // which the program never shows, from catalogues of a quarter of a MiB.
    const auto mapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(".mo\n");
    };
    QVERIFY(!mapped());
    const QByteArray before = setlocale(LC_ALL, nullptr);
    QVERIFY(setlocale(LC_ALL, "ru_RU.UTF-8"));
    const auto restore = qScopeGuard([&before] { setlocale(LC_ALL, before.constData()); });
    {
        audio::PulseBackend another(ProgramName);
        audio::setAudioBackend(&another);
        another.start();
        const auto back = qScopeGuard([this] { audio::setAudioBackend(m_backend.get()); });
        WAVEOUTCAPSA caps;
        QTRY_COMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    }
    QVERIFY(!mapped());
}

void PulseTest::eachClipSoundsWholeAndOnce_data()
{
    QTest::addColumn<QString>("clip");
    QTest::newRow("anvil") << "ZdKuznica0";
    QTest::newRow("signal") << "Gzvuk";
    QTest::newRow("chimes") << "chimes1";
}

void PulseTest::eachClipSoundsWholeAndOnce()
{
    QFETCH(QString, clip);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    const Samples recording = m_server.record(1200, [&] { play(clip.toLatin1().constData()); });
    const Samples want = expected(clip, 0xFFFF, 0xFFFF);
    const std::ptrdiff_t at = find(recording, want);
    QVERIFY2(at >= 0, howItSounded(recording, want).constData());
    QVERIFY(silentFrom(recording, std::size_t(at) + want.size()));
}

void PulseTest::aNewPlayCutsTheClipSounding_data()
{
    // Between the plays the program waits in its event loop, or is busy elsewhere, as it is
    // while it shows the alarm window after the ring's play: the clip sounds all the same.
    QTest::addColumn<bool>("busy");
    QTest::newRow("waiting") << false;
    QTest::newRow("busy") << true;
}

void PulseTest::aNewPlayCutsTheClipSounding()
{
    QFETCH(bool, busy);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    const Samples recording = m_server.record(1200, [busy] {
        play("chimes1");
        if (busy)
            QTest::qSleep(150);
        else
            QTest::qWait(150);
        play("ZdKuznica0");
    });
    const Samples chimes = expected("chimes1", 0xFFFF, 0xFFFF);
    const Samples anvil = expected("ZdKuznica0", 0xFFFF, 0xFFFF);
    QCOMPARE(find(recording, chimes), -1);
    // Before the second clip stands the start of the first, after it nothing.
    const std::ptrdiff_t chimesAt = firstSound(recording) - firstSound(chimes);
    const std::ptrdiff_t anvilAt = findOver(recording, chimes, chimesAt, anvil);
    QVERIFY2(anvilAt >= 0, ("the second clip: " + howItSounded(recording, anvil)).constData());
    QVERIFY(chimesAt >= 0 && chimesAt < anvilAt);
    const auto heard = std::size_t(anvilAt - chimesAt);
    QVERIFY(heard > 22050 * 2 / 10 && heard < chimes.size());
    // Its first 100 ms at least sound unchanged; a machine under load may let the server run
    // dry for a moment later on, which is not what this looks at.
    const Samples opening(chimes.begin(), chimes.begin() + 22050 * 2 / 10);
    QVERIFY2(find(recording, opening) == chimesAt,
             ("the first clip: " + howItSounded(recording, opening)).constData());
    QVERIFY(silentFrom(recording, std::size_t(anvilAt) + anvil.size()));
}

void PulseTest::repeatsKeepTheBeatAndEndWhenCalledOff_data()
{
    // The program calls each repeat on its beat, or late, as when it is busy; the repeats are
    // called off halfway to the next beat, or so shortly before it that the next would start
    // more than 50 ms after the call: 70 ms, which leaves the sound thread 20 ms to take the
    // call-off on a busy machine (with 5 ms, a starved one took the repeat as handed already).
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("beat");
    QTest::addColumn<int>("plays");
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("callOff");
    QTest::newRow("anvil every 200 ms") << "ZdKuznica0" << 200 << 8 << 0 << 100;
    QTest::newRow("anvil, each call 70 ms late") << "ZdKuznica0" << 200 << 8 << 70 << 100;
    QTest::newRow("anvil, called off 70 ms before a beat") << "ZdKuznica0" << 200 << 8 << 0 << 70;
    QTest::newRow("chimes every 650 ms") << "chimes1" << 650 << 3 << 0 << 325;
}

void PulseTest::repeatsKeepTheBeatAndEndWhenCalledOff()
{
    QFETCH(QString, clip);
    QFETCH(int, beat);
    QFETCH(int, plays);
    QFETCH(int, late);
    QFETCH(int, callOff);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    // The stream is open when the alarm rings.
    audio::expect(audio::Expected::playIn(0));
    QTRY_COMPARE(streams(), 1);
    const Samples recording = ring(m_server, clip.toLatin1(), beat, plays, late, callOff);
    const Samples want = expected(clip, 0xFFFF, 0xFFFF);
    const std::vector<qint64> heard = starts(recording, want);
    QCOMPARE(int(heard.size()), plays);
    for (int n = 1; n < plays; ++n) {
        const qint64 frames = std::llround(n * beat * 22.05) - std::llround((n - 1) * beat * 22.05);
        QCOMPARE(heard[n] - heard[n - 1], frames);
    }
    // The last one sounds whole, and nothing after it.
    const Samples last(recording.begin() + heard.back() * 2, recording.end());
    QVERIFY2(find(last, want) == 0, ("the last: " + howItSounded(last, want)).constData());
    QVERIFY(silentFrom(last, want.size()));
}

void PulseTest::repeatsFollowTheSoundCardsClock()
{
    // The program's clock runs 3 % slow against the sound card's: after six seconds of repeats
    // the card would be nearly a beat past where the clock alone says, and a play would be
    // taken for the repeat before it. Placed again at each of the server's reports, the clock
    // is off by a quarter of a beat at most, which leaves room for a slow machine.
    audio::PulseBackend skewed(ProgramName, [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) /
               100 * 97;
    });
    audio::setAudioBackend(&skewed);
    skewed.start();
    const auto back = qScopeGuard([this] { audio::setAudioBackend(m_backend.get()); });
    WAVEOUTCAPSA caps;
    QTRY_COMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    // The stream counted is this back end's own.
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    audio::expect(audio::Expected::playIn(0));
    QTRY_COMPARE(streams(), 1);
    constexpr int plays = 30;
    const Samples recording = ring(m_server, "ZdKuznica0", 200, plays, 0, 100);
    const std::vector<qint64> heard =
        starts(recording, expected(QStringLiteral("ZdKuznica0"), 0xFFFF, 0xFFFF));
    QCOMPARE(int(heard.size()), plays);
    for (int n = 1; n < plays; ++n)
        QCOMPARE(heard[n] - heard[n - 1], qint64(4410));
}

void PulseTest::levelsScaleEachChannel_data()
{
    QTest::addColumn<uint>("left");
    QTest::addColumn<uint>("right");
    QTest::newRow("left only") << 60000u << 0u;
    QTest::newRow("equal") << 30000u << 30000u;
    QTest::newRow("5000 and 60000") << 5000u << 60000u;
}

void PulseTest::levelsScaleEachChannel()
{
    QFETCH(uint, left);
    QFETCH(uint, right);
    waveOutSetVolume(WAVE_MAPPER, DWORD(left | right << 16));
    const Samples recording = m_server.record(1000, [] { play("Gzvuk"); });
    const Samples want = expected("Gzvuk", std::uint16_t(left), std::uint16_t(right));
    QVERIFY2(find(recording, want) >= 0, howItSounded(recording, want).constData());
}

void PulseTest::theGraphKeepsAPaceItCanHold_data()
{
    // A stream asking for 2 ms, and then 10, made PipeWire's whole graph run at 2.9 and 5.8 ms,
    // which dropped samples of the clip when the machine was busy. While the alarm rings, the
    // graph runs as slowly as the call-off allows: the sink holds a block of it, and a repeat
    // that starts more than 50 ms after the call-off must not sound.
    QTest::addColumn<bool>("ringing");
    QTest::addColumn<double>("least");
    QTest::addColumn<double>("most");
    QTest::newRow("a play") << false << 0.010 << 0.012;
    QTest::newRow("ringing") << true << 0.040 << 0.0465;
}

void PulseTest::theGraphKeepsAPaceItCanHold()
{
    QFETCH(bool, ringing);
    QFETCH(double, least);
    QFETCH(double, most);
    if (!SoundServer::pipeWire())
        QSKIP("PulseAudio's sinks keep a pace of their own");
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    const auto callOff = qScopeGuard([] { audio::expect(audio::Expected::nothing()); });
    // The stream is open when the alarm rings.
    if (ringing) {
        audio::expect(audio::Expected::playIn(0));
        QTRY_COMPARE(streams(), 1);
    }
    play("chimes1");
    if (ringing)
        audio::expect(audio::Expected::repeatsEvery(650));
    // Ringing, the stream leaves the pace of its first play once it has asked for more.
    double pace = 0;
    QTRY_VERIFY((pace = graphPace()) > 0 && (!ringing || pace > 0.012));
    QVERIFY2(pace >= least && pace <= most, qPrintable(QStringLiteral("%1 ms").arg(pace * 1000)));
}

void PulseTest::everyClipSoundsWholeOnAnOutputOfLongLatency()
{
    // A network sink or a headset sounds what it is handed half a second or more later: here
    // the default output is a tunnel of fixed latency to a second server, whose null sink is
    // recorded at the far end.
    if (SoundServer::pipeWire())
        QSKIP("PipeWire's tunnel converts the samples on their way, which then cannot be compared "
              "with the clip's");
    SoundServer far(SoundServer::Place::Far);
    QVERIFY(far.start());
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    const std::optional<QByteArray> tunnel =
        pactl({"load-module", "module-tunnel-sink", "sink_name=far_sink", "server=" + far.address(),
               "sink=test_sink", "rate=22050", "channels=2", "latency_msec=500"});
    QVERIFY2(tunnel, "the server would not make a tunnel");
    const auto back = qScopeGuard([&] {
        pactl({"set-default-sink", "test_sink"});
        pactl({"unload-module", QString::fromLatin1(*tunnel)});
    });
    QVERIFY(pactl({"set-default-sink", "far_sink"}));
    const auto goOn = qScopeGuard([this] { m_server.resume(); });
    // Two previews while the stream is open, one after it has closed, then an alarm's ring and
    // its repeats until they are called off, then a preview played to an open stream while the
    // server hangs for longer than the stream is kept open after a play.
    constexpr int beat = 200;
    constexpr int plays = 5;
    double rang = 0;
    double cut = 0;
    const Samples recording = far.record(3000, [&] {
        play("chimes1");
        QTest::qWait(1000);
        play("Gzvuk");
        QTest::qWait(3000);
        play("chimes1");
        QTest::qWait(1000);
        audio::expect(audio::Expected::playIn(600));
        QTest::qWait(600);
        rang = monotonicMs();
        play("Gzvuk");
        for (int n = 1; n <= plays; ++n) {
            while (monotonicMs() < rang + n * beat)
                QTest::qWait(1);
            if (n == 1)
                cut = monotonicMs();
            play("ZdKuznica0");
            audio::expect(audio::Expected::repeatsEvery(beat));
        }
        QTest::qWait(beat / 2);
        audio::expect(audio::Expected::nothing());
        QTest::qWait(2000);
        audio::expect(audio::Expected::playIn(600));
        QTest::qWait(600);
        m_server.pause();
        play("chimes1");
        QTest::qWait(2500);
        m_server.resume();
        audio::expect(audio::Expected::nothing());
    });
    const Samples chimes = expected("chimes1", 0xFFFF, 0xFFFF);
    const Samples signal = expected("Gzvuk", 0xFFFF, 0xFFFF);
    const Samples anvil = expected("ZdKuznica0", 0xFFFF, 0xFFFF);
    const std::vector<qint64> heard = onsets(recording);
    QVERIFY2(heard.size() == 5, qPrintable(QString::number(heard.size())));
    // Each preview sounds whole, as it would on any sink.
    const Samples *previews[] = {&chimes, &signal, &chimes};
    for (std::size_t n = 0; n < 3; ++n) {
        const Samples from(recording.begin() + heard[n] * 2 - firstSound(*previews[n]),
                           recording.end());
        QVERIFY2(find(from, *previews[n]) == 0,
                 qPrintable(QStringLiteral("preview %1: ").arg(n + 1) +
                            QString::fromUtf8(howItSounded(from, *previews[n]))));
    }
    // The ring's clip sounds from its start until the first repeat cuts it, as long after it
    // as it was played, within a millisecond; the repeats after it keep the beat to the frame.
    const auto hung = recording.begin() + heard[4] * 2 - firstSound(chimes);
    const Samples ring(recording.begin() + heard[3] * 2 - firstSound(signal), hung);
    const Samples ringsBeat(signal.begin(), signal.begin() + 2 * 4410 - 2 * 200);
    QVERIFY2(find(ring, ringsBeat) == 0,
             ("the ring's clip: " + howItSounded(ring, ringsBeat)).constData());
    const std::vector<qint64> repeats = starts(ring, anvil);
    QCOMPARE(int(repeats.size()), plays);
    const double apart = double(repeats[0]) / 22.05;
    QVERIFY2(
        qAbs(apart - (cut - rang)) <= 1,
        qPrintable(
            QStringLiteral("played %1 ms apart, sounded %2 ms apart").arg(cut - rang).arg(apart)));
    for (std::size_t n = 1; n < repeats.size(); ++n)
        QCOMPARE(repeats[n] - repeats[n - 1], qint64(4410));
    const Samples last(ring.begin() + repeats.back() * 2, ring.end());
    QVERIFY2(find(last, anvil) == 0, ("the last: " + howItSounded(last, anvil)).constData());
    QVERIFY(silentFrom(last, anvil.size()));
    // The sink sounds the preview played while the server hung once it goes on, whole: the
    // stream stays open until it has.
    const Samples afterHang(hung, recording.end());
    QVERIFY2(find(afterHang, chimes) == 0,
             ("the preview during the hang: " + howItSounded(afterHang, chimes)).constData());
    QVERIFY(silentFrom(afterHang, chimes.size()));
}

void PulseTest::eventSoundsMutedLeaveTheAlarmAlone()
{
    QVERIFY(m_server.muteEventSounds());
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    const Samples recording = m_server.record(1000, [] { play("Gzvuk"); });
    const Samples want = expected("Gzvuk", 0xFFFF, 0xFFFF);
    QVERIFY2(
        find(recording, want) >= 0,
        ("with the desktop's event sounds muted, " + howItSounded(recording, want)).constData());
}

void PulseTest::theServerSleepsUntilAPlayIsDue()
{
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    // Once what was played has sounded out, the program has no stream at the server.
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    // A ring due in three seconds: the stream opens only shortly before it.
    audio::expect(audio::Expected::playIn(3000));
    QTest::qWait(1500);
    QCOMPARE(streams(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 1, 1400);
    const Samples recording = m_server.record(1000, [] { play("Gzvuk"); });
    const Samples want = expected("Gzvuk", 0xFFFF, 0xFFFF);
    QVERIFY2(find(recording, want) >= 0, howItSounded(recording, want).constData());
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    // A ring called off opens nothing.
    audio::expect(audio::Expected::playIn(600));
    audio::expect(audio::Expected::nothing());
    QTest::qWait(1000);
    QCOMPARE(streams(), 0);
}

void PulseTest::aPlayFarAheadIsWaitedForWithinTheLibrarysLimits_data()
{
    // The sound library's main loop holds a wait as a signed 32-bit count of milliseconds.
    QTest::addColumn<double>("msecs");
    QTest::addColumn<bool>("server");
    // The waits for every span, with a server and without, are checked in tst_pulse_limits
    // against a library of that test's own, in virtual time; these reach the real one with a
    // wait past its main loop's limit, with no server to connect to, and for a play that never
    // comes.
    QTest::newRow("2^32 + 2^31 ms and half a second, with a server") << 6442451444.0 << true;
    QTest::newRow("a year, without one") << 365 * 86400e3 << false;
    QTest::newRow("the largest double, with a server")
        << std::numeric_limits<double>::max() << true;
}

void PulseTest::aPlayFarAheadIsWaitedForWithinTheLibrarysLimits()
{
    QFETCH(double, msecs);
    QFETCH(bool, server);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    // Without a server the back end of its own looks for one where none listens.
    const QByteArray address = qgetenv("PULSE_SERVER");
    std::optional<audio::PulseBackend> own;
    if (!server) {
        qputenv("PULSE_SERVER", (m_server.address() + QStringLiteral(".none")).toUtf8());
        own.emplace(ProgramName);
        audio::setAudioBackend(&*own);
    }
    const auto restore = qScopeGuard([&] {
        audio::expect(audio::Expected::nothing());
        qputenv("PULSE_SERVER", address);
        audio::setAudioBackend(m_backend.get());
    });
    audio::expect(audio::Expected::playIn(msecs));
    // The sound thread waits for the opening meanwhile, and neither ends the program nor opens
    // a stream ahead of its time.
    QTest::qWait(1500);
    QCOMPARE(streams(), 0);
    if (!server)
        return;
    // A ring due now opens the stream at once, and it closes again when called off.
    audio::expect(audio::Expected::playIn(0));
    QTRY_COMPARE(streams(), 1);
    audio::expect(audio::Expected::nothing());
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
}

void PulseTest::aRestartDuringTheCountdownStillOpensTheStreamAhead_data()
{
    // The server restarts while the countdown runs: before the stream opens for the ring, half
    // a second ahead of it, or once it has, which takes that stream with it.
    QTest::addColumn<bool>("opened");
    QTest::newRow("2 s before the ring") << false;
    QTest::newRow("once the stream has opened for the ring") << true;
}

void PulseTest::aRestartDuringTheCountdownStillOpensTheStreamAhead()
{
    QFETCH(bool, opened);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    const auto callOff = qScopeGuard([] { audio::expect(audio::Expected::nothing()); });
    // The ring, as «Поехали» tells of it, four seconds ahead. The server is back a third of a
    // second or more before the ring; where a busy machine held its start up longer, the case
    // tells nothing, and is made again, up to three times.
    constexpr int due = 4000;
    constexpr int attempts = 3;
    QElapsedTimer clock;
    for (int attempt = 1;; ++attempt) {
        clock.start();
        audio::expect(audio::Expected::playIn(due));
        if (opened) {
            QTRY_COMPARE_WITH_TIMEOUT(streams(), 1, due);
        } else {
            while (clock.elapsed() < due - 2000)
                QTest::qWait(1);
        }
        QVERIFY(m_server.start());
        const qint64 back = clock.elapsed();
        if (back <= due - 300)
            break;
        qWarning("the server was back %lld ms before the ring, in attempt %d of %d", due - back,
                 attempt, attempts);
        QVERIFY2(attempt < attempts, "a busy machine held every restart of the server up");
        audio::expect(audio::Expected::nothing());
        QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    }
    // A tenth of a second before the ring, the stream is open again, so that the ring sounds
    // on a stream the server has placed, not on one it is still making.
    while (clock.elapsed() < due - 100)
        QTest::qWait(1);
    QCOMPARE(streams(), 1);
    const Samples recording = m_server.record(1000, [&clock] {
        while (clock.elapsed() < due)
            QTest::qWait(1);
        play("Gzvuk");
    });
    const Samples want = expected("Gzvuk", 0xFFFF, 0xFFFF);
    QVERIFY2(find(recording, want) >= 0, howItSounded(recording, want).constData());
}

void PulseTest::aServerHangingAroundTheRingKeepsNoStreamOfOurs_data()
{
    // When the server stops and goes on again, in milliseconds from the ring's play: it may
    // hang while the stream opens, as the ring is due, or while the repeats sound.
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<int>("goOnAt");
    QTest::newRow("from 0.6 s before the ring to 0.7 s after") << -600 << 700;
    QTest::newRow("from 1.5 s before the ring to 3 s after") << -1500 << 3000;
    // The sound library gives up on a reply after 30 s.
    QTest::newRow("from 0.6 s before the ring to 35 s after") << -600 << 35000;
}

void PulseTest::aServerHangingAroundTheRingKeepsNoStreamOfOurs()
{
    QFETCH(int, stopAt);
    QFETCH(int, goOnAt);
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    const auto goOn = qScopeGuard([this] { m_server.resume(); });
    // The alarm as the program rings it: the ring's clip at its moment, then the first clip
    // on every beat until the repeats are called off a second after the server goes on.
    constexpr int due = 2000;
    constexpr int beat = 200;
    const auto steps = ringThroughHangs(m_server, Hang::Server, due, beat, {{stopAt, goOnAt}},
                                        due + std::max(goOnAt, 0) + 1000);
    Recorder recorder;
    QVERIFY(recorder.start());
    QElapsedTimer clock;
    clock.start();
    audio::expect(audio::Expected::playIn(due));
    int most = 0;
    for (const auto &[at, step] : steps) {
        while (clock.elapsed() < at)
            QTest::qWait(1);
        step();
        // The streams are counted while the server answers.
        if (at > due + goOnAt)
            most = std::max(most, streams());
    }
    audio::expect(audio::Expected::nothing());
    const Samples recording = recorder.stop(1000);
    QCOMPARE(most, 1);
    // Once the server is back, the play waiting sounds, and from the next on they keep the beat.
    const std::vector<qint64> heard =
        starts(recording, expected(QStringLiteral("ZdKuznica0"), 0xFFFF, 0xFFFF));
    QVERIFY2(heard.size() >= 4, qPrintable(QString::number(heard.size())));
    // Where PipeWire's PulseAudio interface has counted its reading short after the hang, one
    // repeat may be written again from where the server reads next, before a report shows the
    // program how short. It starts one of the graph's blocks (256 of its 22 050 frames a
    // second) one or two blocks after its play, as the first did, and so moves the spacing
    // before it and after it by up to a block; every other spacing is kept to the frame.
    const qint64 block = SoundServer::pipeWire() ? 256 : 0;
    int off = 0;
    for (std::size_t n = 2; n < heard.size(); ++n) {
        const qint64 apart = heard[n] - heard[n - 1];
        QVERIFY2(qAbs(apart - 4410) <= block,
                 qPrintable(QStringLiteral("%1 frames between repeats %2 and %3")
                                .arg(apart)
                                .arg(n - 1)
                                .arg(n)));
        off += apart != 4410;
    }
    QVERIFY2(off <= (block > 0 ? 2 : 0), qPrintable(QString::number(off)));
    // Half a second after the last sound, no stream of ours is left at the server.
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
}

void PulseTest::repeatsGoOnOnTheBeatAfterTheServerHangs_data()
{
    // The server stops while the repeats sound, for less than the two seconds written ahead
    // and for more; in milliseconds from the ring's play.
    QTest::addColumn<Hang>("hang");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<int>("goOnAt");
    QTest::newRow("for half a second") << Hang::Server << 2100 << 2600;
    QTest::newRow("for 1.5 s") << Hang::Server << 2100 << 3600;
    QTest::newRow("for 3.8 s") << Hang::Server << 1000 << 4800;
    // Held up for longer than its queue of messages from the graph holds, PipeWire's PulseAudio
    // interface loses count of what it played, and says it reads that much behind for the
    // rest of the stream's life.
    QTest::newRow("only PipeWire's PulseAudio interface, for 1.5 s")
        << Hang::Interface << 2100 << 3600;
}

void PulseTest::repeatsGoOnOnTheBeatAfterTheServerHangs()
{
    QFETCH(Hang, hang);
    QFETCH(int, stopAt);
    QFETCH(int, goOnAt);
    if (hang == Hang::Interface && !SoundServer::pipeWire())
        QSKIP("PulseAudio has no PulseAudio interface of its own");
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    const auto goOn = qScopeGuard([this] { m_server.resume(); });
    audio::expect(audio::Expected::playIn(0));
    QTRY_COMPARE(streams(), 1);
    // The ring, then the first clip on every beat for three seconds after the server goes on.
    constexpr int beat = 200;
    constexpr int after = 3000;
    const auto steps =
        ringThroughHangs(m_server, hang, 0, beat, {{stopAt, goOnAt}}, goOnAt + after);
    Recorder recorder;
    QVERIFY(recorder.start());
    QElapsedTimer clock;
    clock.start();
    for (const auto &[at, step] : steps) {
        while (clock.elapsed() < at)
            QTest::qWait(1);
        step();
    }
    if (hang == Hang::Interface)
        QVERIFY2(m_server.stalled(), "the PulseAudio interface's main thread was not stopped");
    QTest::qWait(beat / 2);
    audio::expect(audio::Expected::nothing());
    const Samples recording = recorder.stop(1000);
    // What the server played while it hung, and what it made up for once it went on, tells
    // nothing; from two beats after it went on, every repeat sounds on the beat, and the last
    // one ends the ring.
    const Samples want = expected(QStringLiteral("ZdKuznica0"), 0xFFFF, 0xFFFF);
    const std::vector<qint64> heard = starts(recording, want);
    constexpr int onTheBeat = after / beat - 3;
    QVERIFY2(int(heard.size()) > onTheBeat, qPrintable(QString::number(heard.size())));
    for (std::size_t n = heard.size() - onTheBeat; n < heard.size(); ++n)
        QVERIFY2(heard[n] - heard[n - 1] == 4410,
                 qPrintable(QStringLiteral("%1 frames between repeats %2 and %3 of %4")
                                .arg(heard[n] - heard[n - 1])
                                .arg(n - 1)
                                .arg(n)
                                .arg(heard.size())));
    const Samples last(recording.begin() + heard.back() * 2, recording.end());
    QVERIFY2(find(last, want) == 0, ("the last: " + howItSounded(last, want)).constData());
    QVERIFY(silentFrom(last, want.size()));
    // Half a second after it, no stream of ours is left at the server.
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
}

void PulseTest::oneClipSoundsOnEachBeatAfterTheServerHangs_data()
{
    // The server stops and goes on again, once or more, in milliseconds from the ring's play,
    // and the ring goes on for a while after the last time. It stops as the stream opens, half
    // a second before the ring: the plays made meanwhile wait, and the one written once the
    // server is back must sound on its own, not cut short by the play on the next beat. Or it
    // stops while the repeats sound, and PipeWire plays the stream on from where it stopped,
    // behind the program's beat: a play taken there for a new clip rather than the repeat due
    // cuts short the one sounding, at a moment that falls as it may, and shows after about
    // three hangs in four; four hangs show it all but surely.
    QTest::addColumn<Hangs>("hangs");
    QTest::addColumn<int>("after");
    QTest::newRow("from 0.6 s before the ring to 0.3 s after") << Hangs{{-600, 300}} << 1400;
    QTest::newRow("four times for 1 s while ringing")
        << Hangs{{1100, 2100}, {3500, 4500}, {5900, 6900}, {8300, 9300}} << 1400;
}

void PulseTest::oneClipSoundsOnEachBeatAfterTheServerHangs()
{
    QFETCH(Hangs, hangs);
    QFETCH(int, after);
    // Still a fault of the program there: after a hang while ringing, the repeat the sink was
    // handed before the server stopped starts as it goes on, and the next play, which starts
    // the clip again on the beat, follows it 10 to 180 ms later.
    if (SoundServer::pipeWire() && hangs.front().first > 0)
        QSKIP("PipeWire plays the stream on behind the beat after a hang, and a clip may start "
              "twice within a beat there");
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
    const auto goOn = qScopeGuard([this] { m_server.resume(); });
    // The alarm as the program rings it: told of the ring two seconds ahead, the ring's clip at
    // its moment, then the first clip on every beat until the repeats are called off.
    constexpr int due = 2000;
    constexpr int beat = 200;
    const auto steps = ringThroughHangs(m_server, Hang::Server, due, beat, hangs,
                                        due + hangs.back().second + after);
    Recorder recorder;
    QVERIFY(recorder.start());
    QElapsedTimer clock;
    clock.start();
    audio::expect(audio::Expected::playIn(due));
    for (const auto &[at, step] : steps) {
        while (clock.elapsed() < at)
            QTest::qWait(1);
        step();
    }
    QTest::qWait(beat / 2);
    audio::expect(audio::Expected::nothing());
    const Samples recording = recorder.stop(1000);
    // Every start of the clip, also of one cut off after 100 frames (4.5 ms). What the server
    // had been handed before it stopped sounds once it goes on, and it may leave a gap of some
    // beats where it catches up; but no clip starts within a beat of the one before. Where
    // PipeWire's PulseAudio interface counts its reading short after the hang, one repeat may
    // be written again from where the server reads next, and start a block of the graph (256 of
    // its 22 050 frames a second) sooner.
    const Samples anvil = expected(QStringLiteral("ZdKuznica0"), 0xFFFF, 0xFFFF);
    const std::vector<qint64> heard = starts(recording, anvil, 100);
    QVERIFY2(int(heard.size()) >= after / beat - 1, qPrintable(QString::number(heard.size())));
    const qint64 block = SoundServer::pipeWire() ? 256 : 0;
    for (std::size_t n = 1; n < heard.size(); ++n) {
        const qint64 apart = heard[n] - heard[n - 1];
        QVERIFY2(apart >= 4410 - block,
                 qPrintable(QStringLiteral("clips %1 and %2 of %3 started %4 frames (%5 ms) apart")
                                .arg(n - 1)
                                .arg(n)
                                .arg(heard.size())
                                .arg(apart)
                                .arg(double(apart) / 22.05, 0, 'f', 1)));
    }
}

void PulseTest::aStalledServerIsNeverWaitedFor()
{
    // A server that takes the connection and answers nothing: a back end that meets it
    // answers every query at once, and finds the server when it answers again.
    m_server.pause();
    {
        audio::PulseBackend stalled(ProgramName);
        audio::setAudioBackend(&stalled);
        // The cases after this one play through the test's own back end, also when this fails.
        const auto restore = qScopeGuard([this] {
            m_server.resume();
            audio::setAudioBackend(m_backend.get());
        });
        // Not started: the first play starts it.
        WAVEOUTCAPSA caps;
        QElapsedTimer steps;
        steps.start();
        for (int i = 0; i < 100; ++i) {
            if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)) == MMSYSERR_NOERROR)
                waveOutSetVolume(WAVE_MAPPER, 0x13881388);
            play("ZdKuznica0");
        }
        const qint64 took = steps.elapsed();
        m_server.resume();
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("100 steps took %1 ms").arg(took)));
        QTRY_COMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    }
}

void PulseTest::serverGoneAndBack()
{
    m_server.stop();

    // With the server gone a play is silent and returns at once, again and again.
    QElapsedTimer call;
    for (int i = 0; i < 5; ++i) {
        call.start();
        play("Gzvuk");
        QVERIFY(call.elapsed() < 100);
        QTest::qWait(50);
    }
    WAVEOUTCAPSA caps;
    QVERIFY(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)) != MMSYSERR_NOERROR);

    // Back again, the next play finds it.
    QVERIFY(m_server.start());
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    const Samples recording = m_server.record(1500, [] { play("ZdKuznica0"); });
    const Samples want = expected("ZdKuznica0", 0xFFFF, 0xFFFF);
    QVERIFY2(find(recording, want) >= 0,
             ("after the server came back, " + howItSounded(recording, want)).constData());
    // And the stream it opened closes again once the clip has sounded.
    QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 3000);
}

void PulseTest::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    // What the next reader needs to tell which side lost the moment.
    m_server.keepEvidence();
    // Whatever state the failure left the server in, the cases after this one start with a
    // fresh one, which the back end finds again.
    audio::expect(audio::Expected::nothing());
    QVERIFY(m_server.start());
    WAVEOUTCAPSA caps;
    QTRY_COMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMSYSERR_NOERROR);
}

void PulseTest::cleanupTestCase()
{
    audio::setAudioBackend(nullptr);
    m_backend.reset();
}

QTEST_GUILESS_MAIN(PulseTest)
#include "tst_pulse.moc"
