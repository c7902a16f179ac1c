// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"
#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "support/Program.h"
#include "support/SoundServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace
{

// The compositor's whole output, as weston's own screenshooter takes it.
QImage screenshot()
{
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setWorkingDirectory(dir.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0)
        return {};
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.png")});
    return files.isEmpty()
               ? QImage()
               : QImage(dir.filePath(files.first())).convertToFormat(QImage::Format_RGB32);
}

// Where the pixels of a colour lie on a picture.
QRect whereColoured(const QImage &image, QRgb colour)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xffffff) == (colour & 0xffffff))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// The title bar Qt's decoration draws above a window whose client area is painted in a
// colour of its own, as the screen shows it: the rows between the frame's top and the client
// area, across the whole frame.
QImage titleBarOf(QRgb clientColour)
{
    const QImage screen = screenshot();
    const QRect client = whereColoured(screen, clientColour);
    if (client.isEmpty() || client.top() < 30)
        return {};
    return screen.copy(client.left() - 3, client.top() - 28, client.width() + 6, 26);
}

} // namespace

// The program on Wayland: under weston's headless compositor, which the test starts and which
// takes no input from outside, with a sound server of the test's own. The windows are driven
// in the process, through Qt Test, on the real clock.
class WaylandTest : public QObject
{
    Q_OBJECT
private slots:
    void onWayland();
    void alarmRingsAndIsDismissed();
    void captionsAreSeenWhole();
};

void WaylandTest::onWayland()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
}

void WaylandTest::alarmRingsAndIsDismissed()
{
    SoundServer server;
    QVERIFY(server.start());
    audio::PulseBackend sound(ProgramName);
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

void WaylandTest::captionsAreSeenWhole()
{
    CreateForms();
    const auto destroyed = qScopeGuard([] { DestroyForms(); });
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    // The main window is framed by Qt's own decoration, as the dialogs will be.
    QTRY_VERIFY(Form1->windowHandle()->frameMargins().top() > 0);
    const struct {
        TForm *dialog;
        int designedWidth;
        bool fitsAsDesigned;
    } dialogs[] = {{Form3, 534, true}, {Form4, 246, false}, {Form2, 208, false}};
    // The client areas are painted in a colour of their own, to be found on the screen.
    const QRgb magenta = qRgb(0xff, 0, 0xff);
    const QRgb cyan = qRgb(0, 0xff, 0xff);
    for (const auto &d : dialogs) {
        QPalette palette = d.dialog->palette();
        palette.setColor(QPalette::Window, magenta);
        d.dialog->setPalette(palette);
        int width = 0;
        QString failure = QStringLiteral("not shown");
        // What the user sees is looked at inside the dialog's own loop, which ends with it.
        QTimer::singleShot(0, d.dialog, [&] {
            const auto closed = qScopeGuard([&] { d.dialog->close(); });
            if (!QTest::qWaitForWindowExposed(d.dialog))
                return;
            width = d.dialog->width();
            // The title as written at the window's width, against the same title written with
            // room to spare: its letters must be the same, in the same place from the middle
            // of the frame. Each is taken once the compositor shows its window at its width.
            const auto titleBarAt = [&](QRgb colour, int clientWidth) {
                QImage bar;
                for (int i = 0; i < 50 && bar.width() != clientWidth + 6; ++i) {
                    QTest::qWait(100);
                    bar = titleBarOf(colour);
                }
                return bar.width() == clientWidth + 6 ? bar : QImage();
            };
            const QImage narrow = titleBarAt(magenta, width);
            // A window of the same caption and icon, with room to spare, and a colour of its
            // own; the compositor places a window where it fits whole.
            QWidget spare;
            spare.setWindowTitle(d.dialog->windowTitle());
            spare.setWindowIcon(d.dialog->windowIcon());
            QPalette sparePalette = spare.palette();
            sparePalette.setColor(QPalette::Window, cyan);
            spare.setPalette(sparePalette);
            spare.resize(800, 60);
            spare.show();
            const QImage wide = titleBarAt(cyan, 800);
            if (narrow.isNull() || wide.isNull()) {
                failure = QStringLiteral("title bar not found on the screen");
                return;
            }
            int first = -1, last = -1;
            for (int x = 100; x < wide.width() - 150; ++x) {
                for (int y = 0; y < wide.height(); ++y) {
                    if (distance(wide.pixel(x, y), wide.pixel(90, y)) > 40) {
                        first = first < 0 ? x : first;
                        last = x;
                    }
                }
            }
            const int moved = (wide.width() - narrow.width()) / 2;
            bool whole = false;
            // The decoration places the caption by the size it had when last drawn, which may
            // put it a pixel or two off in either direction.
            for (int dx = -3; dx <= 3 && !whole && first > 0; ++dx) {
                for (int dy = -3; dy <= 3 && !whole; ++dy) {
                    whole = first - moved + dx >= 0 && last - moved + dx < narrow.width();
                    for (int x = first; x <= last && whole; ++x) {
                        for (int y = 3; y < wide.height() - 3 && whole; ++y)
                            whole = distance(wide.pixel(x, y),
                                             narrow.pixel(x - moved + dx, y + dy)) <= 24;
                    }
                }
            }
            failure = whole ? QString() : QStringLiteral("cut at a width of %1").arg(width);
        });
        d.dialog->ShowModal();
        QVERIFY2(failure.isEmpty(),
                 qPrintable(d.dialog->windowTitle() + QStringLiteral(": ") + failure));
        if (d.fitsAsDesigned)
            QCOMPARE(width, d.designedWidth);
    }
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
                 {"--backend=headless-backend.so", "--socket=wayland-test", "--idle-time=0",
                  // Drawn, open to its screenshooter and with room for a wide window, so that
                  // the test sees what it shows.
                  "--use-pixman", "--debug", "--width=2000", "--height=1200"});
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
