// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "desktop/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QWidget>

#include <functional>

namespace desktop
{

namespace
{

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// The name the desktop shows for the program.
const QString programName = QStringLiteral("Будильник");
// The portal's inhibitor flag for suspending.
constexpr uint suspend = 4;
// A portal that has not answered by then is taken for none.
constexpr int portalTimeoutMsecs = 5000;

// Sends a call and hands what it returned, or an invalid value where it failed or went
// unanswered, to answered, in the event loop of the context, unless the context is gone by
// then.
void ask(const QDBusConnection &bus, const QDBusMessage &call, QObject *context,
         std::function<void(const QVariant &)> answered, int timeoutMsecs = -1)
{
    if (!bus.isConnected())
        return answered(QVariant());
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMsecs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         answered(reply.type() == QDBusMessage::ReplyMessage
                                      ? reply.arguments().value(0)
                                      : QVariant());
                     });
}

// The portal lets go of an inhibitor when its request is closed, or when the program that
// holds it leaves the bus.
QDBusMessage closeRequest(const QString &request)
{
    return QDBusMessage::createMethodCall(portalService, request,
                                          QStringLiteral("org.freedesktop.portal.Request"),
                                          QStringLiteral("Close"));
}

// How the portal names the window a dialog of its own would belong to.
QString portalWindow(const QWidget *window)
{
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        return QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
    return {};
}

} // namespace

IdleSuspendBlocker::IdleSuspendBlocker(const QString &reason) : m_reason(reason) {}

IdleSuspendBlocker::~IdleSuspendBlocker()
{
    // The program is leaving: the request is closed before it goes, rather than left to the
    // portal to notice; a portal that does not answer holds the exit up a quarter second at
    // most.
    m_descriptor = QDBusUnixFileDescriptor();
    if (!m_request.isEmpty())
        QDBusConnection::sessionBus().call(closeRequest(m_request), QDBus::Block, 250);
}

void IdleSuspendBlocker::hold(const QWidget *window)
{
    m_wanted = true;
    if (m_asking || !m_request.isEmpty() || m_descriptor.isValid())
        return;
    m_asking = true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.portal.Inhibit"),
        QStringLiteral("Inhibit"));
    call << portalWindow(window) << suspend << QVariantMap{{QStringLiteral("reason"), m_reason}};
    ask(
        QDBusConnection::sessionBus(), call, this,
        [this](const QVariant &answer) { portalAnswered(answer); }, portalTimeoutMsecs);
}

void IdleSuspendBlocker::release()
{
    m_wanted = false;
    letGo();
}

void IdleSuspendBlocker::portalAnswered(const QVariant &answer)
{
    if (!answer.isValid() && m_wanted) {
        // No portal: logind's own inhibitor, asked on the system bus.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << programName << m_reason << QStringLiteral("block");
        ask(QDBusConnection::systemBus(), call, this,
            [this](const QVariant &answer) { logindAnswered(answer); });
        return;
    }
    m_asking = false;
    m_request = answer.value<QDBusObjectPath>().path();
    if (!m_wanted)
        letGo();
}

void IdleSuspendBlocker::logindAnswered(const QVariant &answer)
{
    m_asking = false;
    m_descriptor = answer.value<QDBusUnixFileDescriptor>();
    if (!m_wanted)
        letGo();
}

void IdleSuspendBlocker::letGo()
{
    // logind lets go when the last copy of its descriptor is closed.
    m_descriptor = QDBusUnixFileDescriptor();
    if (m_request.isEmpty())
        return;
    QDBusConnection::sessionBus().send(closeRequest(m_request));
    m_request.clear();
}

AlarmNotice::AlarmNotice(const QString &summary, const QString &action, QObject *parent)
    : QObject(parent), m_summary(summary), m_action(action)
{
}

void AlarmNotice::show()
{
    m_wanted = true;
    if (m_asking || m_id != 0)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_listening && bus.isConnected()) {
        m_listening = true;
        bus.connect(notifications, notificationsPath, notifications,
                    QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
        bus.connect(notifications, notificationsPath, notifications,
                    QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
        bus.connect(notifications, notificationsPath, notifications,
                    QStringLiteral("ActivationToken"), this, SLOT(activationToken(uint, QString)));
    }
    m_asking = true;
    QDBusMessage call = QDBusMessage::createMethodCall(notifications, notificationsPath,
                                                       notifications, QStringLiteral("Notify"));
    // The program's icon and desktop entry go by the desktop id it was started with.
    const QString desktopId = QGuiApplication::desktopFileName();
    // The alarm is heard from the program itself: the desktop plays no sound of its own.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))},
                            {QStringLiteral("category"), QStringLiteral("x-budilnik.alarm")},
                            {QStringLiteral("suppress-sound"), true},
                            {QStringLiteral("desktop-entry"), desktopId}};
    call << programName << uint(0) << desktopId << m_summary << QString()
         << QStringList{QStringLiteral("ok"), m_action} << hints << 0;
    ask(bus, call, this, [this](const QVariant &answer) { answered(answer); });
}

void AlarmNotice::withdraw()
{
    m_wanted = false;
    if (m_id == 0)
        return;
    QDBusConnection::sessionBus().send(
        QDBusMessage::createMethodCall(notifications, notificationsPath, notifications,
                                       QStringLiteral("CloseNotification"))
        << m_id);
    m_id = 0;
}

void AlarmNotice::answered(const QVariant &answer)
{
    m_asking = false;
    m_id = answer.toUInt();
    if (m_id != 0 && !m_wanted)
        withdraw();
}

void AlarmNotice::actionInvoked(uint id, const QString &key)
{
    if (id == 0 || id != m_id || key != QLatin1String("ok"))
        return;
    // The desktop has closed it as it was chosen.
    m_id = 0;
    emit actionChosen();
}

void AlarmNotice::activationToken(uint id, const QString &token)
{
    if (id != 0 && id == m_id)
        emit activationTokenGiven(token);
}

void AlarmNotice::notificationClosed(uint id, uint)
{
    if (id != 0 && id == m_id)
        m_id = 0;
}

} // namespace desktop
