// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/DesktopServices.h"
#include "support/SoundServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

// The built program as its users run it: under an X server of the test's own, with the window
// manager BUDILNIK_WINDOW_MANAGER names or none, and with a sound server of the test's own,
// driven through xdotool's XTEST input, its sound recorded from the null sink.
namespace
{

QString xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A property of a window as the window system holds it: _NET_WM_NAME(UTF8_STRING) =
// "Будильник" gives "Будильник", WM_CLASS its two strings as "instance", "class", a window
// "window id # 0x…".
QString windowProperty(const QString &window, const char *name)
{
    QProcess p;
    const QStringList which =
        window == QLatin1String("root") ? QStringList{"-root"} : QStringList{"-id", window};
    p.start(QStringLiteral("xprop"), which + QStringList{QLatin1String(name)});
    p.waitForFinished(10000);
    const QString line = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("^\\S+\\)(:| =) ")).match(line);
    QString value = found.hasMatch() ? line.mid(found.capturedEnd()) : QString();
    if (value.startsWith(u'"') && value.count(u'"') == 2)
        value = value.mid(1, value.size() - 2);
    return value;
}

// Real keys, through XTEST, to the window given the focus first.
void keys(const QString &window, const QStringList &names)
{
    xdotool({"windowfocus", "--sync", window});
    for (const QString &name : names)
        xdotool({"key", name});
}

// The window whose title, as the window system shows it, is that; waited for at most
// timeoutMsecs.
QString waitForWindow(const QString &title, int timeoutMsecs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        const QString id =
            xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(title)});
        if (!id.isEmpty())
            return id.section(u'\n', 0, 0);
        QTest::qWait(5);
    } while (elapsed.elapsed() < timeoutMsecs);
    return {};
}

// Clicks at a point of the main window's client area, which lies below the menu bar; the point
// is given within the window, whose frame a window manager may have put around it.
void clickAt(const QString &window, int x, int y)
{
    const QStringList geometry = xdotool({"getwindowgeometry", "--shell", window}).split(u'\n');
    const int height = geometry.filter(QRegularExpression(QStringLiteral("^HEIGHT=")))
                           .value(0)
                           .section(u'=', 1)
                           .toInt();
    const int menu = height - 187;
    xdotool({"mousemove", "--window", window, QString::number(x), QString::number(menu + y)});
    xdotool({"click", "1"});
}

// Starts a virtual X server of the test's own with a screen of that size, and points DISPLAY
// at it; the name of the display it had before, or "" when the server did not come up.
// An X server resets when its last client leaves, and a client that connects during the reset
// is refused: between two tests none may be left, so the server never resets, or, with
// endsAtReset, it ends there instead.
QByteArray ownDisplay(QProcess &xvfb, const QString &screen, bool endsAtReset = false)
{
    // Xvfb picks a free display itself, and names it once it takes connections.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", endsAtReset ? "-terminate" : "-noreset",
                                        "-screen", "0", screen, "-nolisten", "tcp"});
    QByteArray number;
    while (!number.endsWith('\n') && xvfb.waitForReadyRead(5000))
        number += xvfb.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty())
        return {};
    const QByteArray before = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number);
    return before.isEmpty() ? QByteArray(":") : before;
}

// The clients connected to the X server of that display, counted where the kernel lists the
// server's end of each connection, which bears the name of the socket it was taken on.
int clientsOf(const QByteArray &display)
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = "/tmp/.X11-unix/X" + display.mid(1);
    int clients = 0;
    for (const QByteArray &line : sockets.readAll().split('\n')) {
        // A connected socket is in state 03, a listening one in 01.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 8 && fields[5] == "03" && fields[7].endsWith(name))
            ++clients;
    }
    return clients;
}

// A window for a failure's report: its id, and its class and title where it has them.
QString described(const QString &window)
{
    return QStringLiteral("%1 (%2; %3)")
        .arg(window, windowProperty(window, "WM_CLASS"), windowProperty(window, "_NET_WM_NAME"));
}

// Whether a program has ended, and how, or where in the kernel it waits, for a failure's
// report.
QString whatItDoes(const QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return QStringLiteral("ended with %1").arg(program.exitCode());
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(program.processId()));
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(program.processId()));
    wchan.open(QIODevice::ReadOnly);
    syscall.open(QIODevice::ReadOnly);
    return QStringLiteral("runs, waiting in %1 (system call %2)")
        .arg(QString::fromLatin1(wchan.readAll()),
             QString::fromLatin1(syscall.readAll()).trimmed());
}

const QString mainTitle = QStringLiteral("Будильник");
const QString alarmTitle = QStringLiteral("Время пришло!");

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowIsMapped();
    void windowSystemSeesCaptionsAndTheDesktopId();
    void alarmRingsAndIsSilenced();
    void soundServerAbsentAtStartThenKilledWhileRinging();
    void aCountdownOfWeeksCountsOn_data();
    void aCountdownOfWeeksCountsOn();
    void aDisplayThatCannotBeOpened();
    void aDisplayWithNoOtherClient();
    void wakeUpsTheKernelRefuses_data();
    void wakeUpsTheKernelRefuses();
    void mainWindowDestroyedByAnotherClient();
    void aSignalEndsItWhileRinging_data();
    void aSignalEndsItWhileRinging();
    void everyWindowFitsASmallScreen();
    void displayGoesAway_data();
    void displayGoesAway();
    void theDesktopKeepsAwakeWhileCountingAndIsToldOfTheRing();
    void withoutTheDesktopsServicesItRingsAndSaysNothing();
    void cleanup();
    void cleanupTestCase();

private:
    // Starts the program and waits for its main window; "" when it did not come.
    QString startProgram();
    // Types a span of seconds and clicks «Поехали»; returns once the click has been sent.
    // The timer, if given, starts just before the click.
    void startCountdown(const QString &window, const QString &seconds,
                        QElapsedTimer *sinceClick = nullptr);
    // Starts a countdown of a second and waits for the alarm window: its id, or "", and how
    // long it took from just before the click, in took.
    QString alarmAfterASecond(const QString &window, qint64 &took);

    QString m_path;
    SoundServer m_server;
    QProcess m_program;
    QProcess m_display;
    QProcess m_windowManager;
};

void EndToEndTest::initTestCase()
{
    m_path = qEnvironmentVariable("BUDILNIK_PROGRAM");
    QVERIFY(!m_path.isEmpty());
    QVERIFY2(!ownDisplay(m_display, QStringLiteral("1280x800x24")).isEmpty(),
             "no Xvfb: run the test command");
    const QString manager = qEnvironmentVariable("BUDILNIK_WINDOW_MANAGER");
    if (!manager.isEmpty()) {
        m_windowManager.start(manager, {});
        QVERIFY(m_windowManager.waitForStarted());
        // A window manager says it is there on the root window.
        QTRY_VERIFY_WITH_TIMEOUT(
            windowProperty(QStringLiteral("root"), "_NET_SUPPORTING_WM_CHECK").contains(u'#'),
            10000);
    }
}

void EndToEndTest::cleanupTestCase()
{
    for (QProcess *process : {&m_windowManager, &m_display}) {
        process->terminate();
        process->waitForFinished(3000);
    }
}

QString EndToEndTest::startProgram()
{
    m_program.start(m_path, {});
    if (!m_program.waitForStarted())
        return {};
    const QString window = waitForWindow(mainTitle, 10000);
    if (!window.isEmpty())
        xdotool({"windowactivate", "--sync", window});
    else
        qWarning("no main window; the program %s, and said: %s", qPrintable(whatItDoes(m_program)),
                 m_program.readAllStandardError().right(2000).constData());
    return window;
}

void EndToEndTest::startCountdown(const QString &window, const QString &seconds,
                                  QElapsedTimer *sinceClick)
{
    clickAt(window, 84 + 50, 88 + 11);
    keys(window, {"ctrl+a"});
    xdotool({"type", seconds});
    if (sinceClick)
        sinceClick->start();
    clickAt(window, 56 + 37, 128 + 12);
}

QString EndToEndTest::alarmAfterASecond(const QString &window, qint64 &took)
{
    QElapsedTimer sinceClick;
    startCountdown(window, QStringLiteral("1"), &sinceClick);
    const QString alarm = waitForWindow(alarmTitle, 5000);
    took = sinceClick.elapsed();
    return alarm;
}

void EndToEndTest::windowIsMapped()
{
    QVERIFY(m_server.start());
    QVERIFY(!startProgram().isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
}

void EndToEndTest::windowSystemSeesCaptionsAndTheDesktopId()
{
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const QString id = QStringLiteral("\"org.budilnik.Budilnik\", \"org.budilnik.Budilnik\"");
    QCOMPARE(windowProperty(window, "_NET_WM_NAME"), mainTitle);
    QCOMPARE(windowProperty(window, "WM_CLASS"), id);
    // Window lists show the desktop entry's icon, rendered for their sizes.
    const QString icon = windowProperty(window, "_NET_WM_ICON");
    for (const char *size : {"16 x 16", "32 x 32", "48 x 48"})
        QVERIFY2(icon.contains(QStringLiteral("Icon (%1)").arg(QLatin1String(size))), size);

    // Each dialog through the menu by keyboard: F10, to «Настройки», down into it.
    const struct {
        QStringList keys;
        QString title;
    } dialogs[] = {{{"F10", "Right", "Down", "Return"}, QStringLiteral("Громкость")},
                   {{"F10", "Right", "Down", "Down", "Return"}, QStringLiteral("Выбрать звук")}};
    for (const auto &d : dialogs) {
        keys(window, d.keys);
        const QString dialog = waitForWindow(d.title, 5000);
        QVERIFY2(!dialog.isEmpty(),
                 qPrintable(QStringLiteral("%1 did not come; the main window %2, the focus in %3, "
                                           "the active window %4")
                                .arg(d.title, window, described(xdotool({"getwindowfocus"})),
                                     described(xdotool({"getactivewindow"})))));
        QCOMPARE(windowProperty(dialog, "_NET_WM_NAME"), d.title);
        QCOMPARE(windowProperty(dialog, "WM_CLASS"), id);
        keys(dialog, {"Escape"});
        QTRY_VERIFY(waitForWindow(d.title, 0).isEmpty());
    }

    startCountdown(window, QStringLiteral("0"));
    const QString alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    QCOMPARE(windowProperty(alarm, "_NET_WM_NAME"), alarmTitle);
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
}

void EndToEndTest::alarmRingsAndIsSilenced()
{
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    Recorder recorder;
    QVERIFY(recorder.start());

    // Timed from just before the click: the check comes every 50 ms, and the window then
    // needs a moment to be mapped and found.
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    QVERIFY2(took >= 1000 && took <= 1250, qPrintable(QString::number(took)));

    QTest::qWait(1000);
    keys(alarm, {"Return"});
    QTest::qWait(300);
    QVERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    const Samples recording = recorder.stop(800);

    // The start-up level is 5000 in both channels: "Gzvuk", then the first clip every 200 ms.
    const auto ring = starts(recording, expected(QStringLiteral("Gzvuk"), 5000, 5000));
    const auto repeats = starts(recording, expected(QStringLiteral("ZdKuznica0"), 5000, 5000));
    QCOMPARE(ring.size(), 1u);
    QVERIFY2(repeats.size() >= 4, qPrintable(QString::number(repeats.size())));
    // The first repeat cuts the ring in on the sink's next block; those after it are written
    // ahead of time, each at its place in the stream.
    QVERIFY2(std::abs(repeats[0] - ring[0] - 4410) < 441,
             qPrintable(QStringLiteral("%1 frames").arg(repeats[0] - ring[0])));
    for (std::size_t i = 1; i < repeats.size(); ++i)
        QCOMPARE(repeats[i] - repeats[i - 1], qint64(4410));
    // After «Ok» nothing more starts: the recording ends in half a second of silence.
    QVERIFY(silentFrom(recording, std::size_t(repeats.back() + 4420) * 2));
    QVERIFY(recording.size() / 2 > std::size_t(repeats.back() + 4420 + 22050 / 2));
}

void EndToEndTest::soundServerAbsentAtStartThenKilledWhileRinging()
{
    // Without a sound server the program starts at once and stays silent.
    QElapsedTimer startUp;
    startUp.start();
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    QVERIFY2(startUp.elapsed() < 5000, qPrintable(QString::number(startUp.elapsed())));

    // A server that comes later is found by the next play; killed while the alarm rings, the
    // program goes on silently and the alarm is still dismissed with one key.
    QVERIFY(m_server.start());
    Recorder recorder;
    QVERIFY(recorder.start());
    startCountdown(window, QStringLiteral("1"));
    const QString alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    QTest::qWait(600);
    const Samples before = recorder.stop(0);
    QVERIFY(firstSound(before) >= 0);
    m_server.stop();
    QTest::qWait(500);
    keys(alarm, {"Return"});
    QTest::qWait(300);
    QVERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);

    // Back again, the next alarm sounds.
    QVERIFY(m_server.start());
    Recorder again;
    QVERIFY(again.start());
    xdotool({"windowactivate", "--sync", window});
    startCountdown(window, QStringLiteral("1"));
    const QString second = waitForWindow(alarmTitle, 5000);
    QVERIFY(!second.isEmpty());
    QTest::qWait(600);
    keys(second, {"Return"});
    const Samples after = again.stop(300);
    // The server came after start-up, so the program set no level: the clip sounds at the
    // start-up level all the same.
    QVERIFY(starts(after, expected(QStringLiteral("ZdKuznica0"), 5000, 5000)).size() >= 1);
}

void EndToEndTest::aCountdownOfWeeksCountsOn_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("with a sound server") << true;
    QTest::newRow("without one") << false;
}

void EndToEndTest::aCountdownOfWeeksCountsOn()
{
    // 597 hours are more milliseconds than a signed 32-bit count holds, as the sound library
    // counts a wait.
    QFETCH(bool, server);
    if (server)
        QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    clickAt(window, 84 + 50, 40 + 11);
    keys(window, {"ctrl+a"});
    xdotool({"type", "597"});
    clickAt(window, 56 + 37, 128 + 12);
    QTest::qWait(2000);
    QVERIFY2(m_program.state() == QProcess::Running,
             qPrintable(whatItDoes(m_program) + QStringLiteral(", saying ") +
                        QString::fromUtf8(m_program.readAllStandardError().right(2000))));
    // Stopped, it rings a second's countdown as ever.
    clickAt(window, 251 + 37, 128 + 12);
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
}

void EndToEndTest::wakeUpsTheKernelRefuses_data()
{
    QTest::addColumn<QString>("refused");
    QTest::newRow("arms for a moment refused") << "absolute";
    QTest::newRow("every arm refused") << "all";
}

void EndToEndTest::wakeUpsTheKernelRefuses()
{
    QFETCH(QString, refused);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       qEnvironmentVariable("BUDILNIK_REFUSE_TIMERFD_LIBRARY"));
    environment.insert(QStringLiteral("BUDILNIK_REFUSE_TIMERFD"), refused);
    // The sanitizers' runtime would insist on coming first.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") +
                           QStringLiteral(":verify_asan_link_order=0"));
    m_program.setProcessEnvironment(environment);
    const QString window = startProgram();
    m_program.setProcessEnvironment(QProcessEnvironment(QProcessEnvironment::InheritFromParent));
    QVERIFY(!window.isEmpty());
    // The alarm still comes when due, and goes when dismissed.
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    QVERIFY2(took >= 1000 && took <= 1250, qPrintable(QString::number(took)));
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
}

void EndToEndTest::aDisplayThatCannotBeOpened()
{
    int display = 4242;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(m_path, {});
    QVERIFY(program.waitForFinished(5000));
    // One line that names the display, and an exit with an error, not an abort.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(said.count(u'\n'), 1);
    QVERIFY2(said.contains(QStringLiteral("\":%1\"").arg(display)), qPrintable(said));
}

void EndToEndTest::aDisplayWithNoOtherClient()
{
    // Its server ends where it would reset: when the program, its only client, leaves it.
    QProcess xvfb;
    const QByteArray testDisplay = ownDisplay(xvfb, QStringLiteral("1280x800x24"), true);
    QVERIFY(!testDisplay.isEmpty());
    // Whatever fails here, the tests after this one are back on the main display.
    const auto back = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    const QByteArray display = qgetenv("DISPLAY");
    m_program.start(m_path, {});
    QVERIFY(m_program.waitForStarted());
    // The test's own clients connect only once the program is there, so that none of them is
    // the last to leave before it.
    QTRY_VERIFY_WITH_TIMEOUT(clientsOf(display) > 0 || m_program.state() == QProcess::NotRunning,
                             10000);
    const QString window = waitForWindow(mainTitle, 10000);
    QVERIFY2(!window.isEmpty(),
             qPrintable(QStringLiteral("the program %1, and said: %2")
                            .arg(whatItDoes(m_program), m_program.readAllStandardError())));
    QCOMPARE(xvfb.state(), QProcess::Running);
    m_program.terminate();
    QVERIFY(m_program.waitForFinished(3000));
    if (!xvfb.waitForFinished(3000))
        xvfb.kill();
}

void EndToEndTest::mainWindowDestroyedByAnotherClient()
{
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    xdotool({"windowclose", window});
    // The program ends as when its window is closed.
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 0);
}

void EndToEndTest::everyWindowFitsASmallScreen()
{
    QProcess xvfb;
    const QByteArray testDisplay = ownDisplay(xvfb, QStringLiteral("640x480x24"));
    QVERIFY(!testDisplay.isEmpty());
    // Whatever fails here, the tests after this one are back on the main display.
    const auto back = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    const auto geometry = [](const QString &window) {
        const QStringList lines = xdotool({"getwindowgeometry", "--shell", window}).split(u'\n');
        const auto value = [&](const char *key) {
            return lines.filter(QRegularExpression(QStringLiteral("^%1=").arg(QLatin1String(key))))
                .value(0)
                .section(u'=', 1)
                .toInt();
        };
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    };
    const QRect screen(0, 0, 640, 480);
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    // The main window fits where designed and stays there; each dialog would not, and is
    // moved the least that makes it fit.
    QCOMPARE(geometry(window).topLeft(), QPoint(204, 114));
    const struct {
        QStringList keys;
        QString title;
    } dialogs[] = {{{"F10", "Right", "Down", "Return"}, QStringLiteral("Громкость")},
                   {{"F10", "Right", "Down", "Down", "Return"}, QStringLiteral("Выбрать звук")},
                   {{"Return"}, alarmTitle}};
    QStringList seen;
    for (const auto &d : dialogs) {
        keys(window, d.keys);
        const QString dialog = waitForWindow(d.title, 5000);
        QVERIFY2(!dialog.isEmpty(),
                 qPrintable(QStringLiteral("%1 did not come; the main window %2, the focus in %3, "
                                           "the active window %4")
                                .arg(d.title, window, xdotool({"getwindowfocus"}),
                                     xdotool({"getactivewindow"}))));
        const QRect place = geometry(dialog);
        QVERIFY2(screen.contains(place), qPrintable(d.title));
        seen << QStringLiteral("%1 %2").arg(place.right()).arg(place.top());
        keys(dialog, {d.title == alarmTitle ? "Return" : "Escape"});
        QTRY_VERIFY(waitForWindow(d.title, 0).isEmpty());
    }
    QCOMPARE(seen, (QStringList{"639 337", "639 265", "639 193"}));
    m_program.terminate();
    m_program.waitForFinished(3000);
    xvfb.terminate();
    xvfb.waitForFinished(3000);
}

void EndToEndTest::aSignalEndsItWhileRinging_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void EndToEndTest::aSignalEndsItWhileRinging()
{
    QFETCH(int, signal);
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    startCountdown(window, QStringLiteral("0"));
    QVERIFY(!waitForWindow(alarmTitle, 5000).isEmpty());
    QTest::qWait(300);
    ::kill(pid_t(m_program.processId()), signal);
    // Within a second, and without a report from the sanitizers.
    QVERIFY(m_program.waitForFinished(1000));
    QVERIFY2(!m_program.readAllStandardError().contains("ERROR: AddressSanitizer"),
             "the sanitizers found a fault");
}

void EndToEndTest::displayGoesAway_data()
{
    QTest::addColumn<bool>("ringing");
    QTest::newRow("idle") << false;
    // Each ring a few times over: what the sound back end reads must outlive the static
    // destructors that Qt's exit runs.
    for (int i = 1; i <= 4; ++i)
        QTest::newRow(qPrintable(QStringLiteral("ringing, %1").arg(i))) << true;
}

void EndToEndTest::displayGoesAway()
{
    QFETCH(bool, ringing);
    if (ringing)
        QVERIFY(m_server.start());
    // A display of its own, which is taken away while the program runs.
    QProcess xvfb;
    const QByteArray testDisplay = ownDisplay(xvfb, QStringLiteral("1280x800x24"));
    QVERIFY(!testDisplay.isEmpty());
    // Whatever fails here, the tests after this one are back on the main display.
    const auto back = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    if (ringing) {
        startCountdown(window, QStringLiteral("0"));
        QVERIFY(!waitForWindow(alarmTitle, 5000).isEmpty());
        QTest::qWait(300);
    }
    const QString number = QString::fromLatin1(qgetenv("DISPLAY").mid(1));
    QCOMPARE(m_program.state(), QProcess::Running);
    xvfb.kill();
    xvfb.waitForFinished();
    // A server killed leaves its socket and lock behind.
    QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
    QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
    // It ends at once, and cleanly: no crash, and under the sanitizers no report.
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!m_program.readAllStandardError().contains("ERROR: AddressSanitizer"),
             "the sanitizers found a fault");
}

namespace
{

// Points this process and the program it starts at other buses while it lives.
class BusesAt
{
public:
    BusesAt(const QByteArray &session, const QByteArray &system)
        : m_session(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
          m_system(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", session);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", system);
    }
    ~BusesAt()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_system);
    }

private:
    QByteArray m_session;
    QByteArray m_system;
};

// The portal's events without the requests' paths: "Inhibit <window> <flags> <reason>",
// "Close", "Gone".
QStringList portalSteps(DesktopServices &desktop)
{
    QStringList steps = desktop.portalEvents();
    for (QString &step : steps)
        if (!step.startsWith(QLatin1String("Inhibit")))
            step = step.section(u' ', 0, 0);
    return steps;
}

QStringList notificationMethods(DesktopServices &desktop)
{
    QStringList methods;
    for (const auto &call : desktop.notificationCalls())
        methods << call.first;
    return methods;
}

} // namespace

void EndToEndTest::theDesktopKeepsAwakeWhileCountingAndIsToldOfTheRing()
{
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startPortal());
    QVERIFY(desktop.startLogind());
    QVERIFY(desktop.startNotifications());
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const QString inhibit =
        QStringLiteral("Inhibit x11:%1 4 Идёт отсчёт будильника").arg(window.toULongLong(), 0, 16);

    // Held from «Поехали» to «Стоп».
    startCountdown(window, QStringLiteral("100"));
    QTRY_COMPARE(portalSteps(desktop), QStringList{inhibit});
    clickAt(window, 251 + 37, 128 + 12);
    QTRY_COMPARE(portalSteps(desktop), (QStringList{inhibit, "Close"}));

    // From «Поехали» to the ring, which the desktop is told of; its «Ok» dismisses the alarm.
    qint64 took = 0;
    QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    QTRY_COMPARE(portalSteps(desktop), (QStringList{inhibit, "Close", inhibit, "Close"}));
    QTRY_COMPARE(notificationMethods(desktop), QStringList{"Notify"});
    QCOMPARE(desktop.notificationCalls().at(0).second.value(3).toString(), alarmTitle);
    desktop.chooseAction(1, QStringLiteral("ok"));
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);

    // Dismissed in its window, the alarm withdraws its notification.
    startCountdown(window, QStringLiteral("0"));
    alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    QTRY_COMPARE(notificationMethods(desktop), (QStringList{"Notify", "Notify"}));
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QTRY_COMPARE(notificationMethods(desktop),
                 (QStringList{"Notify", "Notify", "CloseNotification"}));
    QCOMPARE(desktop.notificationCalls().at(2).second.value(0).toUInt(), 2u);

    // Left from the menu while counting, it lets go before it leaves.
    startCountdown(window, QStringLiteral("100"));
    QTRY_COMPARE(portalSteps(desktop).size(), 7);
    keys(window, {"F10", "Return"});
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitCode(), 0);
    QCOMPARE(portalSteps(desktop),
             (QStringList{inhibit, "Close", inhibit, "Close", inhibit, "Close", inhibit, "Close"}));
    // The portal was there: logind was never asked.
    QCOMPARE(desktop.inhibitors(), QStringList());
}

void EndToEndTest::withoutTheDesktopsServicesItRingsAndSaysNothing()
{
    const BusesAt nowhere("unix:path=/nonexistent/session", "unix:path=/nonexistent/system");
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    keys(window, {"F10", "Return"});
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(m_program.readAllStandardError()), QString());
}

void EndToEndTest::cleanup()
{
    // It ends at once on SIGTERM; one that does not is killed and waited for, so that the next
    // test can start it again.
    bool ended = true;
    QString state;
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        ended = m_program.waitForFinished(5000);
        if (!ended) {
            state = whatItDoes(m_program);
            m_program.kill();
            m_program.waitForFinished();
        }
    }
    m_server.stop();
    QVERIFY2(ended, qPrintable("the program did not end on SIGTERM: it " + state));
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
