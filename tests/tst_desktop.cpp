// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "desktop/Desktop.h"
#include "forms/Forms.h"
#include "support/DesktopServices.h"
#include "support/XTest.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

// What the program asks of the desktop, against mocks of the desktop's services on buses of
// the test's own: what is called, with what, in what order, and that nothing waits for them.
// The services answer at once, or when told to; the wait the program gives the portal is
// made short where a test waits it out.
// The notification daemons users run (dunst, Xfce's) are met too, for real, drawing on an X
// server of the test's own: how they show the alarm, and what a click on it does.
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
    void aRealDaemonShowsOneOkAndTakesTheClick_data();
    void aRealDaemonShowsOneOkAndTakesTheClick();
    void theActionsActivationTokenIsHandedOn();
    void aWithdrawalBeforeTheAnswerClosesItOnTheAnswer();
    void aDaemonThatFailsOrNeverAnswersIsLeftAlone_data();
    void aDaemonThatFailsOrNeverAnswersIsLeftAlone();
    void aNotificationShownLateIsTakenAsItIs();

public slots:
    // What the notification daemon told of an action chosen: its key.
    void actionInvoked(uint, const QString &key) { m_invoked << key; }

private:
    // The portal's request objects for this process, each named after the program's token.
    QString requestPrefix() const;

    static constexpr int portalWait = 300;
    std::unique_ptr<DesktopServices> m_services;
    QWidget m_window;
    const QString m_reason = QStringLiteral("Идёт отсчёт будильника");
    QStringList m_invoked;
};

namespace
{

QStringList said;

// A picture of that area of the screen of the X server DISPLAY names; a null one where it
// could not be had.
QImage grab(const QRect &area)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QImage picture;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_get_image_reply_t *image =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                              area.x(), area.y(), area.width(), area.height(), ~0u),
                                nullptr);
        // A screen of depth 24 keeps a pixel in 32 bits.
        if (image && xcb_get_image_data_length(image) == area.width() * area.height() * 4)
            picture =
                QImage(xcb_get_image_data(image), area.width(), area.height(), QImage::Format_RGB32)
                    .copy();
        free(image);
    }
    xcb_disconnect(connection);
    return picture;
}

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
    QCOMPARE(qdbus_cast<QStringList>(arguments.at(5)), (QStringList{"ok", "Ok", "default", ""}));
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

void DesktopTest::aRealDaemonShowsOneOkAndTakesTheClick_data()
{
    QTest::addColumn<QString>("daemon");
    // The daemon's bubble by its X class, the class name or the class.
    QTest::addColumn<QStringList>("bubble");
    // The mouse button, and where it is clicked: in the bubble's top left corner, or on the
    // button at its bottom right; and the action the daemon then tells of, if any.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("onTheButton");
    QTest::addColumn<QStringList>("invoked");
    const QString xfce = QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd");
    const QStringList xfceBubble{"--classname", "xfce4-notifyd"};
    const QStringList dunstBubble{"--class", "Dunst"};
    QTest::newRow("xfce4-notifyd, a click on the bubble")
        << xfce << xfceBubble << 1 << false << QStringList();
    QTest::newRow("xfce4-notifyd, its «Ok»")
        << xfce << xfceBubble << 1 << true << QStringList{"ok"};
    QTest::newRow("dunst, a click on the bubble")
        << "dunst" << dunstBubble << 1 << false << QStringList();
    QTest::newRow("dunst, a middle click on the bubble")
        << "dunst" << dunstBubble << 2 << false << QStringList{"default"};
}

void DesktopTest::aRealDaemonShowsOneOkAndTakesTheClick()
{
    QFETCH(QString, daemon);
    QFETCH(QStringList, bubble);
    QFETCH(int, button);
    QFETCH(bool, onTheButton);
    QFETCH(QStringList, invoked);
    // The daemon draws on an X server of the test's own, which the test's clicks go to.
    QProcess display;
    display.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-screen", "0",
                                           "1024x768x24", "-nolisten", "tcp"});
    QByteArray number;
    while (!number.endsWith('\n') && display.waitForReadyRead(5000))
        number += display.readAllStandardOutput();
    QVERIFY2(!number.trimmed().isEmpty(), "no Xvfb: run the test command");
    const QByteArray before = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number.trimmed());
    QProcess shown;
    const auto ended = qScopeGuard([&] {
        for (QProcess *p : {&shown, &display}) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
        qputenv("DISPLAY", before);
    });
    shown.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shown.setStandardOutputFile(QProcess::nullDevice());
    shown.start(daemon, {});
    QVERIFY2(shown.waitForStarted(), qPrintable(daemon + u' ' + shown.errorString()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(service), 10000);
    m_invoked.clear();
    const auto listen = [&](bool listening) {
        const QString path = QStringLiteral("/org/freedesktop/Notifications");
        const QString name = QStringLiteral("ActionInvoked");
        const char *slot = SLOT(actionInvoked(uint, QString));
        return listening ? bus.connect(service, path, service, name, this, slot)
                         : bus.disconnect(service, path, service, name, this, slot);
    };
    QVERIFY(listen(true));
    const auto unheard = qScopeGuard([&] { listen(false); });
    // The bubble's place and size, once it is on the screen.
    const auto drawn = [&] {
        QRect place;
        [[maybe_unused]] const bool found = QTest::qWaitFor(
            [&] {
                const QString window =
                    xdotool(QStringList{"search", "--onlyvisible"} + bubble).section(u'\n', 0, 0);
                const QString shell = xdotool({"getwindowgeometry", "--shell", window});
                static const QRegularExpression field(QStringLiteral("(\\w+)=(\\d+)"));
                QHash<QString, int> g;
                for (auto m = field.globalMatch(shell); m.hasNext();) {
                    const auto f = m.next();
                    g.insert(f.captured(1), f.captured(2).toInt());
                }
                place = QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
                return !window.isEmpty() && place.width() > 1;
            },
            5000);
        return place;
    };
    const auto gone = [&] {
        return QTest::qWaitFor(
            [&] {
                return xdotool(QStringList{"search", "--onlyvisible"} + bubble).isEmpty();
            },
            5000);
    };
    // A notification of the same alarm, with the program's icon, and its one action alone,
    // which the daemon draws with one «Ok» where it draws buttons.
    QDBusMessage one =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    const QString desktopId = QGuiApplication::desktopFileName();
    one << ProgramName << uint(0) << desktopId << QStringLiteral("Время пришло!") << QString()
        << QStringList{"ok", "Ok"}
        << QVariantMap{{"urgency", QVariant::fromValue(uchar(2))}, {"desktop-entry", desktopId}}
        << 0;
    const QDBusMessage id = bus.call(one, QDBus::Block, 5000);
    QCOMPARE(id.type(), QDBusMessage::ReplyMessage);
    const QRect alone = drawn();
    QVERIFY(alone.isValid());
    // Looked at once it is drawn: the same twice over.
    QImage looks;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QImage before = std::exchange(looks, grab(alone));
            return !looks.isNull() && looks == before;
        },
        5000));
    QDBusMessage close =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("CloseNotification"));
    close << id.arguments().value(0).toUInt();
    bus.call(close, QDBus::Block, 5000);
    QVERIFY(gone());

    // The alarm's notification looks the same, and the click dismisses the alarm.
    desktop::AlarmNotice notice(QStringLiteral("Время пришло!"), QStringLiteral("Ok"));
    QSignalSpy chosen(&notice, &desktop::AlarmNotice::actionChosen);
    notice.show();
    const QRect place = drawn();
    QCOMPARE(place, alone);
    QVERIFY2(QTest::qWaitFor([&] { return grab(place) == looks; }, 5000),
             "the bubble looks otherwise than with its one «Ok»");
    const QPoint at =
        onTheButton ? place.bottomRight() - QPoint(55, 30) : place.topLeft() + QPoint(15, 15);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
             QString::number(button)});
    QTRY_COMPARE(chosen.size(), 1);
    QVERIFY(gone());
    QVERIFY(m_services->caughtUp());
    QCOMPARE(m_invoked, invoked);
    QCOMPARE(shown.state(), QProcess::Running);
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
