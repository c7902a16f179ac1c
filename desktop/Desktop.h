// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QString>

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
// the user set it), or, where no portal answers, logind's idle inhibitor. A suspend the user
// asks for is not held back.
class IdleSuspendBlocker : public QObject
{
public:
    explicit IdleSuspendBlocker(const QString &reason);
    ~IdleSuspendBlocker() override;

    // The window the reason is shown for, where the desktop shows it.
    void hold(const QWidget *window);
    void release();

private:
    void portalAnswered(const QVariant &answer);
    void logindAnswered(const QVariant &answer);
    // Gives up what holds the inhibitor, if anything does.
    void letGo();

    QString m_reason;
    bool m_wanted = false;
    // A question to a service is on its way.
    bool m_asking = false;
    // What holds the inhibitor: the portal's request object, or logind's descriptor.
    QString m_request;
    QDBusUnixFileDescriptor m_descriptor;
};

// A desktop notification of the ringing alarm, with one action, which the desktop shows even
// where the alarm's window cannot come to the front (another workspace, a full-screen window).
class AlarmNotice : public QObject
{
    Q_OBJECT
public:
    AlarmNotice(const QString &summary, const QString &action, QObject *parent = nullptr);

    void show();
    void withdraw();

signals:
    // The user chose the action in the notification.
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

} // namespace desktop
