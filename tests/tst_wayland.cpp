// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"
#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "support/Program.h"
#include "support/SoundServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

// The program on Wayland: under weston's headless compositor, which the test starts and which
// takes no input from outside, with a sound server of the test's own. The windows are driven
// in the process, through Qt Test, on the real clock.
class WaylandTest : public QObject
{
    Q_OBJECT
private slots:
    void onWayland();
    void alarmRingsAndIsDismissed();
};

void WaylandTest::onWayland()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
}

void WaylandTest::alarmRingsAndIsDismissed()
{
    SoundServer server;
    QVERIFY(server.start());
    audio::PulseBackend sound;
    audio::setAudioBackend(&sound);
    CreateForms();
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));

    // The alarm window runs a loop of its own, inside the countdown's handler: the user's
    // «Ok» comes from within that loop, 700 ms after the window opened.
    QElapsedTimer open;
    bool dismissed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!Form2->isVisible())
            open.invalidate();
        else if (!open.isValid())
            open.start();
        else if (open.elapsed() >= 700 && !dismissed) {
            dismissed = true;
            click(control<QPushButton>(Form2, "Button1"));
        }
    });
    user.start(20);
    Recorder recorder;
    QVERIFY(recorder.start());
    startCountdown("0", "0", "1");
    QTRY_VERIFY_WITH_TIMEOUT(dismissed && !Form2->isVisible(), 5000);
    const Samples recording = recorder.stop(600);
    DestroyForms();
    audio::setAudioBackend(nullptr);

    // "Gzvuk" once, then the first clip every 200 ms, at the start-up level; silence after.
    const auto ring = starts(recording, expected(QStringLiteral("Gzvuk"), 5000, 5000));
    const auto repeats = starts(recording, expected(QStringLiteral("ZdKuznica0"), 5000, 5000));
    QCOMPARE(ring.size(), 1u);
    QVERIFY2(repeats.size() >= 3, qPrintable(QString::number(repeats.size())));
    QVERIFY(silentFrom(recording, std::size_t(repeats.back() + 4420) * 2));
}

int main(int argc, char **argv)
{
    // The compositor's socket lies in a directory of the test's own; clients find it by path.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess weston;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    weston.setProcessEnvironment(environment);
    weston.start(QStringLiteral("weston"),
                 {"--backend=headless-backend.so", "--socket=wayland-test", "--idle-time=0"});
    const QString socket = runtime.filePath(QStringLiteral("wayland-test"));
    for (int i = 0; i < 200 && !QFile::exists(socket); ++i)
        QThread::msleep(25);
    if (!QFile::exists(socket)) {
        std::fputs("weston did not start: run the test command\n", stderr);
        return 1;
    }
    qputenv("WAYLAND_DISPLAY", socket.toUtf8());
    qputenv("QT_QPA_PLATFORM", "wayland");
    // The headless compositor has no keyboard, and Qt's Wayland text input fails without one;
    // the keys the test types go to the widgets directly.
    qputenv("QT_IM_MODULE", "none");
    qunsetenv("DISPLAY");
    int result = 0;
    {
        QApplication application(argc, argv);
        WaylandTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    weston.terminate();
    weston.waitForFinished(3000);
    return result;
}

#include "tst_wayland.moc"
