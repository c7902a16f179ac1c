// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "desktop/Desktop.h"
#include "forms/Forms.h"
#include "support/DesktopServices.h"

#include <QDBusArgument>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

// What the program asks of the desktop, against mocks of the desktop's services on buses of
// the test's own: what is called, with what, in what order, and that nothing waits for them.
// The services answer at once, or when told to; the wait the program gives the portal is
// made short where a test waits it out.
class DesktopTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void thePortalHoldsOffSuspendUntilReleased();
    void aReleaseBeforeThePortalAnswersClosesTheRequestOnItsAnswer();
    void withoutAPortalLogindHoldsOffIdle_data();
    void withoutAPortalLogindHoldsOffIdle();
    void aLateGrantIsGivenBackAtOnce_data();
    void aLateGrantIsGivenBackAtOnce();
    void noServiceNoInhibitorNoWord();
    void theAlarmIsNotifiedAndWithdrawn();
    void theNotificationsActionsDismissAndWithdrawIt_data();
    void theNotificationsActionsDismissAndWithdrawIt();
    void anActionFromAnotherConnectionIsNotTaken();
    void closingTheNotificationDismissesTheAlarmWhereTheUserDid_data();
    void closingTheNotificationDismissesTheAlarmWhereTheUserDid();
    void theActionsActivationTokenIsHandedOn();
    void aWithdrawalBeforeTheAnswerClosesItOnTheAnswer();
    void aDaemonThatFailsOrNeverAnswersIsLeftAlone_data();
    void aDaemonThatFailsOrNeverAnswersIsLeftAlone();
    void aNotificationShownLateIsTakenAsItIs();

private:
    // The portal's request objects for this process, each named after the program's token.
    QString requestPrefix() const;

    static constexpr int portalWait = 300;
    std::unique_ptr<DesktopServices> m_services;
    QWidget m_window;
    const QString m_reason = QStringLiteral("Идёт отсчёт будильника");
};

namespace
{

QStringList said;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    said << message;
}

} // namespace

void DesktopTest::initTestCase()
{
    // As the program names itself at start-up.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.budilnik.Budilnik"));
    desktop::setProgramName(ProgramName);
    m_services = std::make_unique<DesktopServices>();
    QVERIFY2(m_services->up(), "no dbus-daemon: run the test command");
}

void DesktopTest::cleanup()
{
    m_services->stopServices();
}

QString DesktopTest::requestPrefix() const
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") +
           QDBusConnection::sessionBus().baseService().mid(1).replace(u'.', u'_') +
           QStringLiteral("/budilnik");
}

void DesktopTest::thePortalHoldsOffSuspendUntilReleased()
{
    QVERIFY(m_services->startPortal());
    QVERIFY(m_services->startLogind());
    desktop::IdleSuspendBlocker blocker(m_reason, portalWait);
    blocker.hold(&m_window);
    // The offscreen platform has no window the portal could name.
    const QString inhibit = QStringLiteral("Inhibit  4 ") + m_reason;
    QTRY_COMPARE(m_services->portalEvents(), QStringList{inhibit});
    // Held once, however often asked; the portal's grant is taken and kept past the wait the
    // program gives it, and logind is not asked.
    blocker.hold(&m_window);
    QVERIFY(m_services->caughtUp());
    QTest::qWait(2 * portalWait);
    QCOMPARE(m_services->portalEvents(), QStringList{inhibit});
    QCOMPARE(m_services->inhibitors(), QStringList());
    blocker.release();
    QTRY_COMPARE(m_services->portalEvents().size(), 2);
    const QString request = m_services->portalEvents().at(1);
    QVERIFY2(request.startsWith(QStringLiteral("Close ") + requestPrefix()), qPrintable(request));
    // Held again, it asks again; the end of the holder closes the request it holds.
    {
        desktop::IdleSuspendBlocker again(m_reason);
        again.hold(&m_window);
        QTRY_COMPARE(m_services->portalEvents().size(), 3);
        QTest::qWait(100);
    }
    QCOMPARE(m_services->portalEvents().size(), 4);
    QVERIFY(m_services->portalEvents().at(3).startsWith(QStringLiteral("Close ")));
}

void DesktopTest::aReleaseBeforeThePortalAnswersClosesTheRequestOnItsAnswer()
{
    QVERIFY(m_services->startPortal());
    desktop::IdleSuspendBlocker blocker(m_reason);
    blocker.hold(&m_window);
    blocker.release();
    QTRY_COMPARE(m_services->portalEvents().size(), 2);
    QVERIFY(m_services->portalEvents().at(0).startsWith(QStringLiteral("Inhibit ")));
    QVERIFY(m_services->portalEvents().at(1).startsWith(QStringLiteral("Close ")));
}

void DesktopTest::withoutAPortalLogindHoldsOffIdle_data()
{
    QTest::addColumn<QString>("portal");
    QTest::addColumn<uint>("response");
    QTest::newRow("no portal") << QString() << 0u;
    QTest::newRow("the portal fails") << QStringLiteral("error") << 0u;
    QTest::newRow("the portal never answers") << QStringLiteral("never") << 0u;
    QTest::newRow("the portal refuses") << QStringLiteral("inhibit") << 2u;
    QTest::newRow("the user cancels") << QStringLiteral("inhibit") << 1u;
}

void DesktopTest::withoutAPortalLogindHoldsOffIdle()
{
    QFETCH(QString, portal);
    QFETCH(uint, response);
    if (!portal.isEmpty())
        QVERIFY(m_services->startPortal(portal, response));
    QVERIFY(m_services->startLogind());
    desktop::IdleSuspendBlocker blocker(m_reason);
    blocker.hold(&m_window);
    if (portal == QLatin1String("never")) {
        // Asked, and unanswered, while this thread goes on: logind is asked only once the
        // portal is given up, five seconds on.
        QTRY_COMPARE(m_services->portalEvents().size(), 1);
        QVERIFY(m_services->inhibitors().isEmpty());
    }
    const QStringList held{QStringLiteral("idle Будильник ") + m_reason + QStringLiteral(" block")};
    QTRY_COMPARE_WITH_TIMEOUT(m_services->inhibitors(), held, 10000);
    // The portal holds nothing that would be closed.
    if (!portal.isEmpty())
        QCOMPARE(m_services->portalEvents().size(), 1);
    blocker.release();
    QTRY_VERIFY(m_services->inhibitors().isEmpty());
}

void DesktopTest::aLateGrantIsGivenBackAtOnce_data()
{
    QTest::addColumn<QString>("portal");
    QTest::addColumn<bool>("released");
    QTest::newRow("the call returns late") << QStringLiteral("never") << false;
    QTest::newRow("the grant comes late") << QStringLiteral("later") << false;
    QTest::newRow("the call returns late, once released") << QStringLiteral("never") << true;
    QTest::newRow("the grant comes late, once released") << QStringLiteral("later") << true;
}

void DesktopTest::aLateGrantIsGivenBackAtOnce()
{
    QFETCH(QString, portal);
    QFETCH(bool, released);
    QVERIFY(m_services->startPortal(portal));
    QVERIFY(m_services->startLogind());
    desktop::IdleSuspendBlocker blocker(m_reason, portalWait);
    blocker.hold(&m_window);
    QTRY_COMPARE(m_services->portalEvents().size(), 1);
    // Given up on, the portal is replaced by logind.
    const QStringList held{QStringLiteral("idle Будильник ") + m_reason + QStringLiteral(" block")};
    QTRY_COMPARE(m_services->inhibitors(), held);
    if (released) {
        blocker.release();
        QTRY_VERIFY(m_services->inhibitors().isEmpty());
    }
    // What the portal grants then is given back at once, and once.
    m_services->answerPortal();
    QTRY_COMPARE(m_services->portalEvents().size(), 2);
    QVERIFY(m_services->caughtUp());
    QTest::qWait(100);
    const QStringList events = m_services->portalEvents();
    QCOMPARE(events.size(), 2);
    QVERIFY2(events.at(1).startsWith(QStringLiteral("Close ") + requestPrefix()),
             qPrintable(events.at(1)));
    QCOMPARE(m_services->inhibitors(), released ? QStringList() : held);
    blocker.release();
    QTRY_VERIFY(m_services->inhibitors().isEmpty());
}

void DesktopTest::noServiceNoInhibitorNoWord()
{
    said.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepMessage);
    {
        desktop::IdleSuspendBlocker blocker(m_reason);
        desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
        blocker.hold(&m_window);
        notice.show();
        QTest::qWait(300);
        blocker.release();
        notice.withdraw();
        QTest::qWait(100);
    }
    qInstallMessageHandler(before);
    QCOMPARE(said, QStringList());
}

void DesktopTest::theAlarmIsNotifiedAndWithdrawn()
{
    QVERIFY(m_services->startNotifications());
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    notice.show();
    QTRY_COMPARE(m_services->notificationCalls().size(), 1);
    const auto [method, arguments] = m_services->notificationCalls().at(0);
    QCOMPARE(method, QStringLiteral("Notify"));
    QCOMPARE(arguments.size(), 8);
    QCOMPARE(arguments.at(0).toString(), QStringLiteral("Будильник"));
    QCOMPARE(arguments.at(1).toUInt(), 0u);
    QCOMPARE(arguments.at(2).toString(), QStringLiteral("org.budilnik.Budilnik"));
    QCOMPARE(arguments.at(3).toString(), QStringLiteral("Время пришло!"));
    QCOMPARE(arguments.at(4).toString(), QString());
    QCOMPARE(qdbus_cast<QStringList>(arguments.at(5)), (QStringList{"ok", "Ok", "default", "Ok"}));
    const QVariantMap hints = qdbus_cast<QVariantMap>(arguments.at(6));
    QCOMPARE(hints.value("urgency").toInt(), 2);
    QCOMPARE(hints.value("suppress-sound").toBool(), true);
    QCOMPARE(hints.value("desktop-entry").toString(), QStringLiteral("org.budilnik.Budilnik"));
    QCOMPARE(hints.value("category").toString(), QStringLiteral("x-budilnik.alarm"));
    // It stays until the alarm is dismissed.
    QCOMPARE(arguments.at(7).toInt(), 0);

    notice.withdraw();
    QTRY_COMPARE(m_services->notificationCalls().size(), 2);
    const auto [close, which] = m_services->notificationCalls().at(1);
    QCOMPARE(close, QStringLiteral("CloseNotification"));
    // The daemon's first notification has id 1.
    QCOMPARE(which.value(0).toUInt(), 1u);
}

void DesktopTest::theNotificationsActionsDismissAndWithdrawIt_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("its button") << QStringLiteral("ok");
    QTest::newRow("the bubble") << QStringLiteral("default");
}

void DesktopTest::theNotificationsActionsDismissAndWithdrawIt()
{
    QFETCH(QString, key);
    QVERIFY(m_services->startNotifications());
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    QSignalSpy chosen(&notice, &desktop::AlarmNotice::actionChosen);
    notice.show();
    QTRY_COMPARE(m_services->notificationCalls().size(), 1);
    QVERIFY(m_services->caughtUp());
    // Another notification's action, and another action, are not this one's.
    m_services->chooseAction(2, key);
    m_services->chooseAction(1, QStringLiteral("snooze"));
    m_services->chooseAction(1, key);
    QTRY_COMPARE(chosen.size(), 1);
    // Withdrawn by then, as not every daemon closes it itself; and once only.
    QTRY_COMPARE(m_services->notificationCalls().size(), 2);
    const auto [close, which] = m_services->notificationCalls().at(1);
    QCOMPARE(close, QStringLiteral("CloseNotification"));
    QCOMPARE(which.value(0).toUInt(), 1u);
    notice.withdraw();
    m_services->chooseAction(1, key);
    QVERIFY(m_services->caughtUp());
    QTest::qWait(200);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(m_services->notificationCalls().size(), 2);
}

void DesktopTest::anActionFromAnotherConnectionIsNotTaken()
{
    QVERIFY(m_services->startNotifications());
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    QSignalSpy chosen(&notice, &desktop::AlarmNotice::actionChosen);
    notice.show();
    QTRY_COMPARE(m_services->notificationCalls().size(), 1);
    QVERIFY(m_services->caughtUp());
    // Any client of the bus can send the daemon's signal; only the daemon's own is its word.
    QVERIFY(m_services->chooseActionElsewhere(1, QStringLiteral("ok")));
    // They came from the connection that sends the mark caughtUp waits for, before it.
    QVERIFY(m_services->caughtUp());
    QCOMPARE(chosen.size(), 0);
    QCOMPARE(m_services->notificationCalls().size(), 1);
    m_services->chooseAction(1, QStringLiteral("ok"));
    QTRY_COMPARE(chosen.size(), 1);
}

void DesktopTest::closingTheNotificationDismissesTheAlarmWhereTheUserDid_data()
{
    QTest::addColumn<uint>("reason");
    QTest::addColumn<bool>("dismissed");
    QTest::newRow("dismissed by the user") << 2u << true;
    QTest::newRow("expired") << 1u << false;
    QTest::newRow("closed by the program") << 3u << false;
    QTest::newRow("for a reason not told") << 4u << false;
}

void DesktopTest::closingTheNotificationDismissesTheAlarmWhereTheUserDid()
{
    QFETCH(uint, reason);
    QFETCH(bool, dismissed);
    QVERIFY(m_services->startNotifications());
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    QSignalSpy chosen(&notice, &desktop::AlarmNotice::actionChosen);
    notice.show();
    QTRY_COMPARE(m_services->notificationCalls().size(), 1);
    QVERIFY(m_services->caughtUp());
    // Another connection's word, and another notification's closing, are not this one's.
    QVERIFY(m_services->closeNotificationElsewhere(1, reason));
    m_services->closeNotification(2, reason);
    QVERIFY(m_services->caughtUp());
    QCOMPARE(chosen.size(), 0);
    m_services->closeNotification(1, reason);
    QVERIFY(m_services->caughtUp());
    QCOMPARE(chosen.size(), dismissed ? 1 : 0);
    // Gone: there is nothing to withdraw, and nothing more of it is taken.
    notice.withdraw();
    m_services->chooseAction(1, QStringLiteral("ok"));
    m_services->closeNotification(1, 2);
    QVERIFY(m_services->caughtUp());
    QCOMPARE(chosen.size(), dismissed ? 1 : 0);
    QCOMPARE(m_services->notificationCalls().size(), 1);
}

void DesktopTest::theActionsActivationTokenIsHandedOn()
{
    QVERIFY(m_services->startNotifications());
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    QSignalSpy given(&notice, &desktop::AlarmNotice::activationTokenGiven);
    notice.show();
    QTRY_COMPARE(m_services->notificationCalls().size(), 1);
    QVERIFY(m_services->caughtUp());
    // Another notification's token is not this one's.
    m_services->giveActivationToken(2, QStringLiteral("another"));
    m_services->giveActivationToken(1, QStringLiteral("token-1"));
    QTRY_COMPARE(given.size(), 1);
    QCOMPARE(given.at(0).at(0).toString(), QStringLiteral("token-1"));
}

void DesktopTest::aWithdrawalBeforeTheAnswerClosesItOnTheAnswer()
{
    QVERIFY(m_services->startNotifications());
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    notice.show();
    notice.withdraw();
    QTRY_COMPARE(m_services->notificationCalls().size(), 2);
    QCOMPARE(m_services->notificationCalls().at(0).first, QStringLiteral("Notify"));
    QCOMPARE(m_services->notificationCalls().at(1).first, QStringLiteral("CloseNotification"));
}

void DesktopTest::aDaemonThatFailsOrNeverAnswersIsLeftAlone_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("fails") << QStringLiteral("error");
    QTest::newRow("never answers") << QStringLiteral("never");
}

void DesktopTest::aDaemonThatFailsOrNeverAnswersIsLeftAlone()
{
    QFETCH(QString, answer);
    QVERIFY(m_services->startNotifications(answer));
    said.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepMessage);
    {
        desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
        notice.show();
        // Asked once while this thread goes on; there is nothing to withdraw, and a second
        // ring asks again once the first has had its answer.
        QTRY_COMPARE(m_services->notificationEvents(), QStringList{"Notify Время пришло!"});
        notice.withdraw();
        QTest::qWait(200);
        notice.show();
        QTest::qWait(200);
    }
    qInstallMessageHandler(before);
    const QStringList once{"Notify Время пришло!"};
    QCOMPARE(m_services->notificationEvents(),
             answer == QLatin1String("never") ? once : once + once);
    QCOMPARE(said, QStringList());
}

void DesktopTest::aNotificationShownLateIsTakenAsItIs()
{
    QVERIFY(m_services->startNotifications(QStringLiteral("never")));
    desktop::AlarmNotice dismissed(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    desktop::AlarmNotice ringing(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    QSignalSpy chosen(&ringing, &desktop::AlarmNotice::actionChosen);
    dismissed.show();
    ringing.show();
    QTRY_COMPARE(m_services->notificationEvents().size(), 2);
    dismissed.withdraw();
    // The daemon answers past the 25 s after which the D-Bus library gives up on an answer by
    // default, which is the time to wait in real time: nothing shorter shows that the answer
    // is still taken.
    QTest::qWait(26000);
    m_services->answerNotifications();
    // The one no longer wanted is withdrawn at once; the other's action is taken.
    QTRY_COMPARE(
        m_services->notificationEvents(),
        (QStringList{"Notify Время пришло!", "Notify Время пришло!", "CloseNotification 1"}));
    m_services->chooseAction(2, QStringLiteral("ok"));
    QTRY_COMPARE(chosen.size(), 1);
    QTRY_COMPARE(m_services->notificationEvents().size(), 4);
    QCOMPARE(m_services->notificationEvents().at(3), QStringLiteral("CloseNotification 2"));
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
