// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Bare Qt 6 programs that show a seconds clock, woken once a second at the second boundary as
// the alarm's window is when idle:
//   bare_clock           a main window whose status bar shows the time as its message
//   bare_clock glyph     no widgets: one glyph of a window's backing store, filled and drawn
//                        anew and flushed, the least any Qt program that draws can do
//   bare_clock label     the status bar clock and a label in the countdown's 48-pixel font
//                        whose text changes each second, as a countdown's does: the least a
//                        Qt Widgets countdown costs
//   bare_clock apart     the same, the label changing half a second after the clock, as a
//                        countdown started at any moment changes between the clock's seconds

#include <QApplication>
#include <QBackingStore>
#include <QGlyphRun>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QRawFont>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QWindow>

#include <cstring>
#include <functional>

namespace
{

// Calls the function at every second boundary of the clock, or that many milliseconds after.
void everySecond(QTimer &timer, const std::function<void()> &function, int after = 0)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    const auto next = [after] { return (2000 + after - QTime::currentTime().msec()) % 1000; };
    QObject::connect(&timer, &QTimer::timeout, [&timer, function, next] {
        function();
        const int wait = next();
        timer.start(wait ? wait : 1000);
    });
    timer.start(next());
}

// The text of a countdown that reaches zero at the end of the day.
QString timeLeft()
{
    const int second = QTime::currentTime().msecsSinceStartOfDay() / 1000 % 86400;
    return QTime(0, 0).addSecs(86399 - second).toString(QStringLiteral("H:mm:ss"));
}

} // namespace

int main(int argc, char **argv)
{
    // Drawn as the alarm draws: without shared-memory pictures, whose completion events would
    // wake the program again.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication application(argc, argv);
    QTimer timer;
    if (argc > 1 && std::strcmp(argv[1], "glyph") == 0) {
        QWindow window;
        window.setTitle(QStringLiteral("bare clock"));
        window.resize(401, 210);
        window.show();
        QBackingStore store(&window);
        store.resize(window.size());
        const QRawFont font = QRawFont::fromFont(QFont());
        QGlyphRun digits[10];
        for (int i = 0; i < 10; ++i) {
            digits[i].setRawFont(font);
            digits[i].setGlyphIndexes(font.glyphIndexesForString(QString::number(i)));
            digits[i].setPositions({QPointF(6, 14)});
        }
        everySecond(timer, [&] {
            const QRegion glyph(0, 0, 20, 20);
            store.beginPaint(glyph);
            {
                QPainter painter(store.paintDevice());
                painter.fillRect(glyph.boundingRect(), Qt::white);
                painter.drawGlyphRun(QPointF(), digits[QTime::currentTime().second() % 10]);
            }
            store.endPaint();
            store.flush(glyph);
        });
        return QApplication::exec();
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare clock"));
    window.resize(401, 210);
    QLabel *left = nullptr;
    const bool apart = argc > 1 && std::strcmp(argv[1], "apart") == 0;
    if (apart || (argc > 1 && std::strcmp(argv[1], "label") == 0)) {
        left = new QLabel(&window);
        QFont font(QStringLiteral("Times New Roman"));
        font.setPixelSize(48);
        left->setFont(font);
        left->setGeometry(220, 70, 144, 55);
    }
    everySecond(timer, [&window, left, apart] {
        window.statusBar()->showMessage(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        if (left && !apart)
            left->setText(timeLeft());
    });
    QTimer labelTimer;
    if (apart)
        everySecond(
            labelTimer, [left] { left->setText(timeLeft()); }, 500);
    window.show();
    return QApplication::exec();
}
