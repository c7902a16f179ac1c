// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class QDBusMessage;
class QVariant;
class QWidget;

// What the program asks of the desktop over D-Bus. Every call is sent without waiting for its
// answer, so that a desktop service that is slow or never answers holds nothing up; where
// there is no session bus or no service, nothing happens and nothing is said. The bus is
// connected to when first needed, at the first countdown, not at start-up.
namespace desktop
{

// Keeps the desktop from suspending the machine on idle while it is held: through the desktop
// portal's inhibitor (its suspend flag alone, so that the screen still blanks and locks as
// the user set it), or, where no portal grants it within a few seconds, logind's idle
// inhibitor. A suspend the user asks for is not held back. What a service grants after the
// program has given up on it, or once it is no longer wanted, is given back at once.
class IdleSuspendBlocker : public QObject
{
    Q_OBJECT
public:
    // A portal that has not granted the inhibitor within portalWaitMsecs is taken for none.
    explicit IdleSuspendBlocker(const QString &reason, int portalWaitMsecs = 5000);
    ~IdleSuspendBlocker() override;

    // The window the reason is shown for, where the desktop shows it.
    void hold(const QWidget *window);
    void release();

private slots:
    void portalResponded(uint response, const QVariantMap &results, const QDBusMessage &message);

private:
    void askPortal(const QWidget *window);
    void portalReturned(const QString &request, const QVariant &handle);
    void giveUpPortal();
    void askLogind();
    void logindAnswered(const QVariant &answer);
    void listen(const QString &request, bool listening);
    // Gives up what holds the inhibitor, if anything does.
    void letGo();

    QString m_reason;
    bool m_wanted = false;
    // The portal's request whose answer is awaited, by the object it is to be answered on,
    // and the handle its call returned, once it has.
    QString m_asked;
    QString m_handle;
    QTimer m_portalDeadline;
    // Requests given up on before their call returned: closed as soon as they are granted.
    QStringList m_abandoned;
    bool m_askingLogind = false;
    // What holds the inhibitor: the portal's request object, or logind's descriptor.
    QString m_request;
    QDBusUnixFileDescriptor m_descriptor;
};

// A desktop notification of the ringing alarm, with one action, which is also the bubble's own
// (a click on it), and which the desktop shows even where the alarm's window cannot come to
// the front (another workspace, a full-screen window). The user who closes it has dismissed
// the alarm, as with its action. A notification that is shown once it is no longer wanted is
// withdrawn at once.
class AlarmNotice : public QObject
{
    Q_OBJECT
public:
    AlarmNotice(const QString &summary, const QString &action, QObject *parent = nullptr);

    void show();
    void withdraw();

signals:
    // The user dismissed the alarm in the notification: chose its action, or closed it.
    // It is withdrawn or gone by then.
    void actionChosen();
    // The desktop handed over, with the action chosen and before it, the token that lets a
    // window of the program come to the front.
    void activationTokenGiven(const QString &token);

private slots:
    void actionInvoked(uint id, const QString &key);
    void activationToken(uint id, const QString &token);
    void notificationClosed(uint id, uint reason);

private:
    void answered(const QVariant &answer);

    QString m_summary;
    QString m_action;
    bool m_wanted = false;
    bool m_asking = false;
    bool m_listening = false;
    uint m_id = 0;
};

// The name the desktop shows for the program, given once at start-up.
void setProgramName(const QString &name);

// Waits until the session bus has taken every message sent to it so far, a quarter second at
// most: the program is about to end, and what is still queued would go with it.
void flush();

} // namespace desktop
