#include "audio/AudioBackend.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

// The built program as its users run it: under the X server and with the sound server the
// test command starts, driven through xdotool, its sound recorded from the null sink.
namespace
{

QString program;

QString run(const QString &command, const QStringList &arguments)
{
    QProcess p;
    p.start(command, arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

// The window of that title, waited for at most timeoutMsecs.
QString waitForWindow(const QString &title, int timeoutMsecs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMsecs) {
        const QString id =
            xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(title)});
        if (!id.isEmpty())
            return id.section(u'\n', 0, 0);
        QTest::qWait(5);
    }
    return {};
}

// Where the start of a clip, as sounding at this level, stands in the recording: frame indexes.
QList<qint64> clipStarts(const std::vector<std::int16_t> &recording, const QString &clip,
                         std::uint16_t level)
{
    std::vector<std::int16_t> start = audio::findClip(clip)->samples;
    start.resize(2 * 800);
    for (auto &s : start)
        s = std::int16_t(s * std::int32_t(level) / 65535);
    const auto first =
        std::find_if(start.begin(), start.end(), [](std::int16_t s) { return s != 0; }) -
        start.begin();
    QList<qint64> found;
    for (std::size_t at = std::size_t(first); at + start.size() <= recording.size(); at += 2) {
        if (std::equal(start.begin() + first, start.end(),
                       recording.begin() + std::ptrdiff_t(at))) {
            found << qint64(at - std::size_t(first)) / 2;
            at += start.size();
        }
    }
    return found;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void windowIsMapped();
    void alarmRingsAndIsSilenced();
    void cleanup();

  private:
    QProcess m_program;
};

void EndToEndTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
             "no X server: run the tests through the test command");
    program = qEnvironmentVariable("BUDILNIK_PROGRAM");
    QVERIFY(!program.isEmpty());
}

void EndToEndTest::windowIsMapped()
{
    m_program.start(program, {});
    QVERIFY(m_program.waitForStarted());
    QVERIFY(!waitForWindow(QStringLiteral("Будильник"), 10000).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
}

void EndToEndTest::alarmRingsAndIsSilenced()
{
    m_program.start(program, {});
    QVERIFY(m_program.waitForStarted());
    const QString window = waitForWindow(QStringLiteral("Будильник"), 10000);
    QVERIFY(!window.isEmpty());
    xdotool({"windowactivate", "--sync", window});

    QProcess parec;
    parec.start(QStringLiteral("parec"), {"--raw", "--latency-msec=20", "-d", "test_sink.monitor",
                                          "--format=s16le", "--rate=22050", "--channels=2"});
    QVERIFY(parec.waitForStarted());

    // The focus starts on «Поехали»: Tab to the seconds field, type 1, click the button.
    xdotool({"key", "--window", window, "--delay", "20", "Tab", "Tab", "Tab", "ctrl+a"});
    xdotool({"type", "--window", window, "1"});
    const QStringList geometry = xdotool({"getwindowgeometry", "--shell", window}).split(u'\n');
    const auto value = [&](const char *key) {
        return geometry.filter(QRegularExpression(QStringLiteral("^%1=").arg(QLatin1String(key))))
            .value(0)
            .section(u'=', 1)
            .toInt();
    };
    const int menu = value("HEIGHT") - 187;
    xdotool({"mousemove", QString::number(value("X") + 56 + 37),
             QString::number(value("Y") + menu + 128 + 12)});
    // Timed from just before the click: the check comes every 50 ms, and the window then
    // needs a moment to be mapped and found.
    QElapsedTimer sinceClick;
    sinceClick.start();
    xdotool({"click", "1"});
    const QString alarm = waitForWindow(QStringLiteral("Время пришло!"), 5000);
    const qint64 took = sinceClick.elapsed();
    QVERIFY(!alarm.isEmpty());
    QVERIFY2(took >= 1000 && took <= 1250, qPrintable(QString::number(took)));

    QTest::qWait(1000);
    xdotool({"key", "--window", alarm, "Return"});
    QTest::qWait(300);
    QVERIFY(waitForWindow(QStringLiteral("Время пришло!"), 1).isEmpty());
    QTest::qWait(800);
    parec.kill();
    parec.waitForFinished();
    const QByteArray bytes = parec.readAllStandardOutput();
    std::vector<std::int16_t> recording(std::size_t(bytes.size()) / 2);
    std::memcpy(recording.data(), bytes.constData(), recording.size() * 2);

    // The start-up level is 5000 in both channels: "Gzvuk", then the first clip every 200 ms.
    const QList<qint64> ring = clipStarts(recording, QStringLiteral("Gzvuk"), 5000);
    const QList<qint64> repeats = clipStarts(recording, QStringLiteral("ZdKuznica0"), 5000);
    QCOMPARE(ring.size(), 1);
    QVERIFY2(repeats.size() >= 4, qPrintable(QString::number(repeats.size())));
    qint64 previous = ring[0];
    for (qint64 at : repeats) {
        QVERIFY2(std::abs(at - previous - 4410) < 441,
                 qPrintable(QStringLiteral("%1 frames").arg(at - previous)));
        previous = at;
    }
    // After «Ok» nothing more starts: the recording ends in silence well after the last repeat.
    const qint64 lastSound = qint64(std::find_if(recording.rbegin(), recording.rend(),
                                                 [](std::int16_t s) { return s != 0; })
                                        .base() -
                                    recording.begin()) /
                             2;
    QVERIFY(qint64(recording.size() / 2) - lastSound > 22050 / 2);
}

void EndToEndTest::cleanup()
{
    m_program.terminate();
    if (!m_program.waitForFinished(3000))
        m_program.kill();
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
