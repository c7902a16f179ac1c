// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

// The X display the tests drive the real program on, through xdotool: its windows found by
// the titles the window system shows, and real keys typed through XTEST.

// Runs xdotool with those arguments and gives what it printed, trimmed.
QString xdotool(const QStringList &arguments);

// Real keys, through XTEST, to the window given the focus first: each entry is one xdotool key
// command, its arguments separated by spaces ("--delay 0 F10 Right" types the two at once).
void keys(const QString &window, const QStringList &commands);

// The window whose title, as the window system shows it, is that, other than the one window
// excepted; waited for at most timeoutMsecs; "" when none came.
QString waitForWindow(const QString &title, int timeoutMsecs, const QString &except = {});
