// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/QuietOffscreenLimits.h"

#include <QString>

namespace
{

QtMessageHandler before = nullptr;

void leaveOutTheLimits(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg &&
        (message == QLatin1String("This plugin does not support propagateSizeHints()") ||
         message == QLatin1String("This plugin does not support raise()") ||
         message == QLatin1String("This plugin does not support grabbing the keyboard")))
        return;
    before(type, context, message);
}

} // namespace

// One inside another leaves the handler of the outer one in place.
QuietOffscreenLimits::QuietOffscreenLimits() : m_before(qInstallMessageHandler(leaveOutTheLimits))
{
    if (m_before != leaveOutTheLimits)
        before = m_before;
}

QuietOffscreenLimits::~QuietOffscreenLimits()
{
    qInstallMessageHandler(m_before);
}
