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
#include <limits>

namespace desktop
{

namespace
{

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// The name the desktop shows for the program.
QString programName;
// The portal's inhibitor flag for suspending.
constexpr uint suspend = 4;
// A call is awaited for as long as the service that has it is on the bus, which answers for a
// service that leaves without answering: an answer however late is taken, so that what it
// grants can be given back where it is no longer wanted.
constexpr int noTimeout = std::numeric_limits<int>::max();

// Sends a call and hands what it returned, or an invalid value where it failed, to answered,
// in the event loop of the context, unless the context is gone by then.
void ask(const QDBusConnection &bus, const QDBusMessage &call, QObject *context,
         std::function<void(const QVariant &)> answered)
{
    if (!bus.isConnected())
        return answered(QVariant());
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, noTimeout), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         answered(reply.type() == QDBusMessage::ReplyMessage
                                      ? reply.arguments().value(0)
                                      : QVariant());
                     });
}

// The portal answers a request on an object it names after the caller's connection and the
// caller's token, so that the answer can be listened for before the request is made.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    const QString caller = bus.baseService().mid(1).replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(caller, token);
}

// The portal lets go of an inhibitor when its request is closed, or when the program that
// holds it leaves the bus.
QDBusMessage closeRequest(const QString &request)
{
    return QDBusMessage::createMethodCall(portalService, request, requestInterface,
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

IdleSuspendBlocker::IdleSuspendBlocker(const QString &reason, int portalWaitMsecs)
    : m_reason(reason)
{
    // The wait runs in real time rather than on the program's clock, as the answer it waits
    // for does.
    m_portalDeadline.setSingleShot(true);
    m_portalDeadline.setInterval(portalWaitMsecs);
    connect(&m_portalDeadline, &QTimer::timeout, this, &IdleSuspendBlocker::giveUpPortal);
}

IdleSuspendBlocker::~IdleSuspendBlocker()
{
    // The program is leaving: the request is closed before it goes, rather than left to the
    // portal to notice.
    m_descriptor = QDBusUnixFileDescriptor();
    const QString request = m_request.isEmpty() ? m_handle : m_request;
    if (request.isEmpty())
        return;
    QDBusConnection::sessionBus().send(closeRequest(request));
    flush();
}

void IdleSuspendBlocker::hold(const QWidget *window)
{
    m_wanted = true;
    if (!m_asked.isEmpty() || m_askingLogind || !m_request.isEmpty() || m_descriptor.isValid())
        return;
    askPortal(window);
}

void IdleSuspendBlocker::release()
{
    m_wanted = false;
    letGo();
}

void IdleSuspendBlocker::askPortal(const QWidget *window)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return askLogind();
    // A token names one request of the program's connection: one count for every blocker.
    static uint tokens = 0;
    const QString token = QStringLiteral("budilnik%1").arg(++tokens);
    m_asked = requestPath(bus, token);
    m_handle.clear();
    listen(m_asked, true);
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.portal.Inhibit"),
        QStringLiteral("Inhibit"));
    call << portalWindow(window) << suspend
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("reason"), m_reason}};
    m_portalDeadline.start();
    ask(bus, call, this,
        [this, request = m_asked](const QVariant &handle) { portalReturned(request, handle); });
}

void IdleSuspendBlocker::portalReturned(const QString &request, const QVariant &handle)
{
    const QString path = handle.value<QDBusObjectPath>().path();
    if (m_abandoned.removeOne(request)) {
        listen(request, false);
        if (!path.isEmpty())
            QDBusConnection::sessionBus().send(closeRequest(path));
        return;
    }
    if (request != m_asked)
        return;
    if (!path.isEmpty()) {
        // Granted or refused, the answer comes in the request's Response.
        m_handle = path;
        return;
    }
    m_portalDeadline.stop();
    listen(m_asked, false);
    m_asked.clear();
    if (m_wanted)
        askLogind();
}

void IdleSuspendBlocker::portalResponded(uint response, const QVariantMap &,
                                         const QDBusMessage &message)
{
    // 0 is granted; the user's cancelling, or the portal's refusal (as where its back end
    // can inhibit the idle state alone), leaves nothing to close.
    const QString request = message.path();
    const bool granted = response == 0;
    if (m_abandoned.removeOne(request)) {
        listen(request, false);
        if (granted)
            QDBusConnection::sessionBus().send(closeRequest(request));
        return;
    }
    if (request != m_asked)
        return;
    m_portalDeadline.stop();
    listen(m_asked, false);
    m_asked.clear();
    m_handle.clear();
    if (granted)
        m_request = request;
    if (granted && !m_wanted)
        letGo();
    else if (!granted && m_wanted)
        askLogind();
}

void IdleSuspendBlocker::giveUpPortal()
{
    if (m_handle.isEmpty()) {
        m_abandoned << m_asked;
    } else {
        listen(m_asked, false);
        QDBusConnection::sessionBus().send(closeRequest(m_handle));
    }
    m_asked.clear();
    m_handle.clear();
    if (m_wanted)
        askLogind();
}

void IdleSuspendBlocker::askLogind()
{
    // logind's own inhibitor, asked on the system bus.
    m_askingLogind = true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << programName << m_reason << QStringLiteral("block");
    ask(QDBusConnection::systemBus(), call, this,
        [this](const QVariant &answer) { logindAnswered(answer); });
}

void IdleSuspendBlocker::logindAnswered(const QVariant &answer)
{
    m_askingLogind = false;
    m_descriptor = answer.value<QDBusUnixFileDescriptor>();
    if (!m_wanted)
        letGo();
}

void IdleSuspendBlocker::listen(const QString &request, bool listening)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const char *slot = SLOT(portalResponded(uint, QVariantMap, QDBusMessage));
    const QString response = QStringLiteral("Response");
    if (listening)
        bus.connect(portalService, request, requestInterface, response, this, slot);
    else
        bus.disconnect(portalService, request, requestInterface, response, this, slot);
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
    // The one action, and the bubble's own, a click on it, which does the same: "default" is
    // its key. The bubble's own goes without a label, which desktops that draw it as a button
    // beside the others (Xfce's) take for one not to be drawn; the others never draw it.
    const QStringList actions{QStringLiteral("ok"), m_action, QStringLiteral("default"), QString()};
    call << programName << uint(0) << desktopId << m_summary << QString() << actions << hints << 0;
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
    if (id == 0 || id != m_id || (key != QLatin1String("ok") && key != QLatin1String("default")))
        return;
    // Not every desktop closes a notification whose action was chosen.
    withdraw();
    emit actionChosen();
}

void AlarmNotice::activationToken(uint id, const QString &token)
{
    if (id != 0 && id == m_id)
        emit activationTokenGiven(token);
}

void AlarmNotice::notificationClosed(uint id, uint reason)
{
    if (id == 0 || id != m_id)
        return;
    m_id = 0;
    // The user closed it (a click on the bubble, on some desktops), which dismisses the alarm;
    // one that expired, or was closed by the program, leaves the alarm to the window.
    constexpr uint dismissedByTheUser = 2;
    if (reason == dismissedByTheUser)
        emit actionChosen();
}

void setProgramName(const QString &name)
{
    programName = name;
}

void flush()
{
    // The bus answers its own calls only once it has read what came before them.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("GetId")),
                 QDBus::Block, 250);
}

} // namespace desktop
