// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <vector>

// The desktop's D-Bus services as mocks of python-dbusmock, on a session bus and a system bus
// of the test's own, which DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS point this
// process and its children at: the portal's inhibitor (a template of ours), logind and a
// notification daemon (python-dbusmock's own templates). Each service is started on demand
// and all are stopped with the buses.
class DesktopServices
{
public:
    DesktopServices();
    ~DesktopServices();
    DesktopServices(const DesktopServices &) = delete;
    DesktopServices &operator=(const DesktopServices &) = delete;

    // Both buses are up.
    bool up() const { return m_up; }
    // The portal answers Inhibit as the portal does, through its request's Response, with
    // response (0 held, 1 cancelled, 2 refused); or answers the call with an error ("error");
    // or holds back its answer until answerPortal(): the call's return and the Response
    // ("never"), or the Response alone ("later"). Each returns once the service is on its
    // bus; false if it did not come.
    bool startPortal(const QString &answer = QStringLiteral("inhibit"), uint response = 0);
    bool startLogind();
    // The notification daemon, or one of ours that answers Notify with an error ("error") or
    // not until answerNotifications() ("never").
    bool startNotifications(const QString &answer = QString());
    // Stops every service, leaving the buses up.
    void stopServices();

    // What the portal was asked, in order: "Inhibit <window> <flags> <reason>", "Close
    // <request>", "Gone <request>" (its holder left the bus).
    QStringList portalEvents();
    // logind's inhibitors held: "<what> <who> <why> <mode>" each.
    QStringList inhibitors();
    // The notification daemon's calls, in order: the method and its arguments.
    QList<QPair<QString, QVariantList>> notificationCalls();
    // What the daemon that goes wrong was asked, in order: "Notify <summary>",
    // "CloseNotification <id>".
    QStringList notificationEvents();
    // The daemon tells of an action chosen in notification id.
    void chooseAction(uint id, const QString &key);
    // Another connection than the daemon's tells of the same, as the daemon would tell it:
    // once to every listener, once to the program's own connection; false if it could not.
    bool chooseActionElsewhere(uint id, const QString &key);
    // The daemon tells that notification id was closed, for the reason given (1 expired,
    // 2 dismissed by the user, 3 closed by CloseNotification); or another connection tells
    // the same, as above.
    void closeNotification(uint id, uint reason);
    bool closeNotificationElsewhere(uint id, uint reason);
    // The services give the answers they held back.
    void answerPortal();
    void answerNotifications();
    // Returns once this process's own session connection, the program's, has taken in
    // everything the portal and the notification daemon sent it before now; false if one of
    // them that is up did not answer.
    bool caughtUp();
    // The daemon hands over the activation token for the action chosen in notification id.
    void giveActivationToken(uint id, const QString &token);

private:
    bool startBus(const QString &name, QString &address);
    bool startMock(const QStringList &arguments, const QString &service, QDBusConnection bus);
    QDBusConnection session() const;
    // Sends the daemon's signal from the test's own connection, as chooseActionElsewhere().
    bool signalElsewhere(const QString &name, const QVariantList &arguments);
    QDBusConnection system() const;

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_buses;
    std::vector<std::unique_ptr<QProcess>> m_services;
    QString m_sessionAddress;
    QString m_systemAddress;
    bool m_up = false;
};
