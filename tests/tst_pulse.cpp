#include "audio/AudioBackend.h"
#include "audio/MMSystem.h"
#include "audio/PulseBackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// The sound back end against a real PulseAudio server of the test's own, whose default output
// is a null sink; what the program plays is recorded from that sink's monitor and compared
// sample by sample.
namespace
{

using Samples = std::vector<std::int16_t>;

// Records the null sink's monitor while the action runs and for a while after it.
Samples record(int msecs, const std::function<void()> &action)
{
    QProcess parec;
    parec.start(QStringLiteral("parec"), {"--raw", "--latency-msec=20", "-d", "test_sink.monitor",
                                          "--format=s16le", "--rate=22050", "--channels=2"});
    if (!parec.waitForStarted(5000))
        return {};
    QByteArray bytes;
    // The recording runs before the play, so that the clip's first sample is in it.
    while (bytes.size() < 22050 * 4 / 10 && parec.waitForReadyRead(2000))
        bytes += parec.readAll();
    action();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < msecs && parec.waitForReadyRead(int(msecs - elapsed.elapsed()) + 50))
        bytes += parec.readAll();
    parec.kill();
    parec.waitForFinished();
    Samples samples(std::size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// The samples of a clip as they must sound at these levels.
Samples expected(const QString &name, std::uint16_t left, std::uint16_t right)
{
    Samples out = audio::findClip(name)->samples;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        out[i] = std::int16_t(out[i] * std::int32_t(left) / 65535);
        out[i + 1] = std::int16_t(out[i + 1] * std::int32_t(right) / 65535);
    }
    return out;
}

std::ptrdiff_t firstSound(const Samples &s, std::size_t from = 0)
{
    for (std::size_t i = from - from % 2; i < s.size(); ++i) {
        if (s[i] != 0)
            return std::ptrdiff_t(i - i % 2);
    }
    return -1;
}

// Where the clip's samples stand in the recording, whole and unchanged, or -1.
std::ptrdiff_t find(const Samples &recording, const Samples &clip, std::size_t from = 0)
{
    const std::ptrdiff_t clipStart = firstSound(clip);
    for (std::ptrdiff_t at = firstSound(recording, from); at >= 0;
         at = firstSound(recording, std::size_t(at) + 2)) {
        const std::ptrdiff_t start = at - clipStart;
        if (start >= 0 && std::size_t(start) + clip.size() <= recording.size() &&
            std::equal(clip.begin(), clip.end(), recording.begin() + start))
            return start;
    }
    return -1;
}

bool silentFrom(const Samples &s, std::size_t from)
{
    return std::all_of(s.begin() + std::ptrdiff_t(std::min(from, s.size())), s.end(),
                       [](std::int16_t v) { return v == 0; });
}

void play(const char *name)
{
    PlaySoundA(name, HInstance, SND_RESOURCE | SND_ASYNC);
}

} // namespace

class PulseTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void eachClipSoundsWholeAndOnce_data();
    void eachClipSoundsWholeAndOnce();
    void aNewPlayCutsTheClipSounding();
    void levelsScaleEachChannel_data();
    void levelsScaleEachChannel();
    void serverGoneAndBack();
    void cleanupTestCase();

  private:
    void startServer();
    void stopServer();

    QTemporaryDir m_dir;
    QString m_socket;
    qint64 m_server = 0;
    std::unique_ptr<audio::PulseBackend> m_backend;
};

void PulseTest::startServer()
{
    QFile script(m_dir.filePath(QStringLiteral("server.pa")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(
        ".fail\n"
        "load-module module-null-sink sink_name=test_sink rate=22050 channels=2 norewinds=1\n"
        "set-default-sink test_sink\n");
    script.write(
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
            .arg(m_socket)
            .toUtf8());
    script.close();
    QVERIFY(QProcess::startDetached(
        QStringLiteral("pulseaudio"),
        {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "--enable-memfd=no", "--use-pid-file=no",
         "--log-target=file:" + m_dir.filePath(QStringLiteral("pulse.log"))},
        QString(), &m_server));
    for (int i = 0; i < 200 && !QFile::exists(m_socket); ++i)
        QTest::qWait(25);
    QVERIFY(QFile::exists(m_socket));
}

void PulseTest::stopServer()
{
    if (m_server <= 0)
        return;
    ::kill(pid_t(m_server), SIGTERM);
    for (int i = 0; i < 200 && ::kill(pid_t(m_server), 0) == 0; ++i)
        QTest::qWait(25);
    m_server = 0;
}

void PulseTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_socket = m_dir.filePath(QStringLiteral("native"));
    // The back end and parec both find this server, and only this one.
    qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
    startServer();
    m_backend = std::make_unique<audio::PulseBackend>();
    audio::setAudioBackend(m_backend.get());
    WAVEOUTCAPSA caps;
    QCOMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    QVERIFY(caps.dwSupport & WAVECAPS_VOLUME);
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
    QElapsedTimer call;
    const Samples recording = record(1200, [&] {
        call.start();
        play(clip.toLatin1().constData());
        QVERIFY(call.elapsed() < 20);
    });
    const Samples want = expected(clip, 0xFFFF, 0xFFFF);
    const std::ptrdiff_t at = find(recording, want);
    QVERIFY2(at >= 0, "the clip is not in the recording whole");
    QVERIFY(silentFrom(recording, std::size_t(at) + want.size()));
}

void PulseTest::aNewPlayCutsTheClipSounding()
{
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    const Samples recording = record(1200, [] {
        play("chimes1");
        QTest::qWait(150);
        play("ZdKuznica0");
    });
    const Samples chimes = expected("chimes1", 0xFFFF, 0xFFFF);
    const Samples anvil = expected("ZdKuznica0", 0xFFFF, 0xFFFF);
    QCOMPARE(find(recording, chimes), -1);
    const std::ptrdiff_t anvilAt = find(recording, anvil);
    QVERIFY2(anvilAt >= 0, "the second clip is not in the recording whole");
    // Before the second clip stands the start of the first, after it nothing.
    const std::ptrdiff_t chimesAt = firstSound(recording) - firstSound(chimes);
    QVERIFY(chimesAt >= 0 && chimesAt < anvilAt);
    const auto heard = std::size_t(anvilAt - chimesAt);
    QVERIFY(heard > 22050 * 2 / 10 && heard < chimes.size());
    QVERIFY(std::equal(chimes.begin(), chimes.begin() + std::ptrdiff_t(heard) - 2 * 64,
                       recording.begin() + chimesAt));
    QVERIFY(silentFrom(recording, std::size_t(anvilAt) + anvil.size()));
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
    const Samples recording = record(1000, [] { play("Gzvuk"); });
    const Samples want = expected("Gzvuk", std::uint16_t(left), std::uint16_t(right));
    QVERIFY2(find(recording, want) >= 0, "the scaled clip is not in the recording");
}

void PulseTest::serverGoneAndBack()
{
    stopServer();

    // With the server gone a play is silent and returns at once, again and again.
    QElapsedTimer call;
    for (int i = 0; i < 5; ++i) {
        call.start();
        play("Gzvuk");
        QVERIFY(call.elapsed() < 100);
        QTest::qWait(50);
    }
    WAVEOUTCAPSA caps;
    call.start();
    QVERIFY(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)) != MMSYSERR_NOERROR);
    QVERIFY(call.elapsed() < 300);

    // Back again, the next play finds it.
    startServer();
    waveOutSetVolume(WAVE_MAPPER, 0xFFFFFFFF);
    const Samples recording = record(1500, [] { play("ZdKuznica0"); });
    QVERIFY2(find(recording, expected("ZdKuznica0", 0xFFFF, 0xFFFF)) >= 0,
             "no sound after the server came back");
}

void PulseTest::cleanupTestCase()
{
    audio::setAudioBackend(nullptr);
    m_backend.reset();
    stopServer();
}

QTEST_GUILESS_MAIN(PulseTest)
#include "tst_pulse.moc"
