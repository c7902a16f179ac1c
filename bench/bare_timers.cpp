// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A minimal Qt 6 program with the alarm's three timers and nothing else: a 100 ms clock in
// the status bar, a 50 ms check that writes a label, and a 200 ms timer that stays off.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare timers"));
    auto *label = new QLabel(QStringLiteral("0:00:00"));
    window.setCentralWidget(label);
    window.resize(401, 210);
    QTimer check;
    QTimer ring;
    QTimer clock;
    QObject::connect(&check, &QTimer::timeout, [label] {
        label->setText(QTime::currentTime().toString(QStringLiteral("H:mm:ss")));
    });
    QObject::connect(&clock, &QTimer::timeout, [&window] {
        window.statusBar()->showMessage(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    });
    check.start(50);
    ring.setInterval(200);
    clock.start(100);
    window.show();
    return QApplication::exec();
}
