// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/XTest.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

// Runs one xdotool process per call and waits up to ten seconds for it; typing and window searches
// are both built on this.
QString xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void keys(const QString &window, const QStringList &commands)
{
    // The keys below name no window and go to whichever has the focus, so the move must finish
    // first.
    xdotool({"windowfocus", "--sync", window});
    for (const QString &command : commands)
        xdotool(QStringList{"key"} + command.split(u' '));
}

QString waitForWindow(const QString &title, int timeoutMsecs, const QString &except)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        // Searched before the time is checked, so a timeout of 0 still looks once.
        QStringList ids =
            xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(title)})
                .split(u'\n', Qt::SkipEmptyParts);
        // Empty parts are already skipped, so the default empty except removes nothing.
        ids.removeAll(except);
        if (!ids.isEmpty())
            return ids.constFirst();
        QTest::qWait(5);
    } while (elapsed.elapsed() < timeoutMsecs);
    return {};
}
