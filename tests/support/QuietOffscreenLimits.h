// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// Qt's offscreen platform, which the widget tests run on, cannot give a window the size
// hints it is given, raise it, or grab the keyboard for its menu, and warns of that at each
// such call of the program's: while this lives, those warnings stay out of the test's log,
// and every other message goes on to Qt Test as before.
class QuietOffscreenLimits
{
public:
    QuietOffscreenLimits();
    ~QuietOffscreenLimits();
    QuietOffscreenLimits(const QuietOffscreenLimits &) = delete;
    QuietOffscreenLimits &operator=(const QuietOffscreenLimits &) = delete;

private:
    QtMessageHandler m_before;
};
