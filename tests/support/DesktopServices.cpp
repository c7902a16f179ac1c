// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/DesktopServices.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QTest>

namespace
{

// Debian's python-dbusmock belongs to the system's Python, whatever else is on PATH.
const QString python = QStringLiteral("/usr/bin/python3");
// Where python-dbusmock's mocks are asked what they were asked.
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
// The desktop services the program asks, and their objects.
const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// Every request to a service goes through here, over the connection the caller gives. The call
// blocks for up to 5000 ms; anything but a proper reply is only warned about under the method's
// name, and the test goes on with whatever arguments came back.
QVariantList call(const QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &interface, const QString &method,
                  const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply.arguments();
}

// What a mock of ours kept of what it was asked, in order.
QStringList events(const QDBusConnection &bus, const QString &service, const QString &path)
{
    // A reply without arguments gives an invalid variant from value(0), which reads as an empty
    // list.
    return call(bus, service, path, mockInterface, QStringLiteral("Events"))
        .value(0)
        .toStringList();
}

} // namespace

DesktopServices::DesktopServices()
{
    // The system bus is started only once the session bus is up, so m_up means that both gave
    // their addresses.
    m_up = startBus(QStringLiteral("session"), m_sessionAddress) &&
           startBus(QStringLiteral("system"), m_systemAddress);
    // Qt opens its shared session and system connections at their first use and keeps them, so the
    // addresses must be in the environment before the program touches either bus. The mocks
    // started later inherit them too.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemAddress.toUtf8());
}

// Clients go before what they are connected to: first the test's own named connections, then the
// mocks, and the buses last.
DesktopServices::~DesktopServices()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("test session"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test system"));
    stopServices();
    for (auto &bus : m_buses) {
        bus->terminate();
        bus->waitForFinished(3000);
    }
}

// Runs a private dbus-daemon as a child process and hands back the address it prints. The name
// keeps the files of the two buses apart in m_dir, as in session.conf and session.socket. When a
// step before the reading fails, address is left as it was.
bool DesktopServices::startBus(const QString &name, QString &address)
{
    // A bus of the session kind, with a socket of its own, for either role.
    const QString config = m_dir.filePath(name + QStringLiteral(".conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The policy lets any client own any name. That is what allows a mock to take
    // org.freedesktop.login1 on the bus that plays the system one, without special rights.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                              "Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                              "<policy context=\"default\"><allow send_destination=\"*\" "
                              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_dir.filePath(name + QStringLiteral(".socket")))
                   .toUtf8());
    // Closing writes out what is still buffered; the daemon reads the file as soon as it starts.
    file.close();
    auto bus = std::make_unique<QProcess>();
    // With --nofork the daemon stays the very process QProcess started, so terminate() in the
    // destructor reaches it. Its address goes to descriptor 1, the standard output read below.
    bus->start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    if (!bus->waitForStarted() || !bus->waitForReadyRead(5000))
        return false;
    // The address comes as one line, and its line end must not get into the environment variables.
    address = QString::fromUtf8(bus->readLine()).trimmed();
    m_buses.push_back(std::move(bus));
    return !address.isEmpty();
}

// The connection is made at the first call; later calls find it by its name. It is separate from
// QDBusConnection::sessionBus(), which the program uses in this same process, so on the bus the
// test and the program are two different peers.
QDBusConnection DesktopServices::session() const
{
    return QDBusConnection::connectToBus(m_sessionAddress, QStringLiteral("test session"));
}

QDBusConnection DesktopServices::system() const
{
    return QDBusConnection::connectToBus(m_systemAddress, QStringLiteral("test system"));
}

// Starts python-dbusmock with the given arguments and waits until the service's name has an owner
// on the bus. The name has to be free beforehand, since one already owned ends the wait at the
// first look.
bool DesktopServices::startMock(const QStringList &arguments, const QString &service,
                                QDBusConnection bus)
{
    auto mock = std::make_unique<QProcess>();
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock->start(python, QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
    if (!mock->waitForStarted())
        return false;
    // Kept before the wait, so that stopServices also ends a mock that never took its name.
    m_services.push_back(std::move(mock));
    // 400 looks 25 ms apart make about 10 seconds. qWait runs the event loop meanwhile, so the
    // program's own timers and events go on.
    for (int i = 0; i < 400; ++i) {
        if (bus.interface()->isServiceRegistered(service))
            return true;
        QTest::qWait(25);
    }
    return false;
}

// The parameters are JSON made by plain substitution: answer "abc" and response 0 give {"answer":
// "abc", "response": 0}. The answer is put in as it stands, so it must hold no quotes or
// backslashes.
bool DesktopServices::startPortal(const QString &answer, uint response)
{
    return startMock(
        {QStringLiteral("--template"), QStringLiteral(BUDILNIK_PORTAL_MOCK),
         QStringLiteral("--parameters"),
         QStringLiteral("{\"answer\": \"%1\", \"response\": %2}").arg(answer).arg(response)},
        portal, session());
}

bool DesktopServices::startLogind()
{
    return startMock(
        {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("logind")},
        QStringLiteral("org.freedesktop.login1"), system());
}

// An empty answer picks the notification daemon template that comes with python-dbusmock; any
// other runs the mock named by BUDILNIK_NOTIFICATIONS_MOCK and passes the answer to it.
bool DesktopServices::startNotifications(const QString &answer)
{
    const QStringList arguments =
        answer.isEmpty()
            ? QStringList{QStringLiteral("--template"), QStringLiteral("notification_daemon")}
            : QStringList{QStringLiteral("--template"), QStringLiteral(BUDILNIK_NOTIFICATIONS_MOCK),
                          QStringLiteral("--parameters"),
                          QStringLiteral("{\"answer\": \"%1\"}").arg(answer)};
    return startMock(arguments, notifications, session());
}

// Waits up to 3 seconds for each mock to end. A process that has ended loses its bus connection
// and with it the name, which can then be taken by another mock.
void DesktopServices::stopServices()
{
    for (auto &mock : m_services) {
        mock->terminate();
        mock->waitForFinished(3000);
    }
    m_services.clear();
}

QStringList DesktopServices::portalEvents()
{
    return events(session(), portal, portalPath);
}

QStringList DesktopServices::notificationEvents()
{
    return events(session(), notifications, notificationsPath);
}

QStringList DesktopServices::inhibitors()
{
    const QVariantList reply =
        call(system(), QStringLiteral("org.freedesktop.login1"),
             QStringLiteral("/org/freedesktop/login1"),
             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    QStringList held;
    // Qt has no ready type for an array of structures, so the value arrives as a QDBusArgument and
    // is taken apart by hand.
    const QDBusArgument list = reply.value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The reading follows the signature a(ssssuu) field by field. The user and process numbers
        // are read but left out of the text, which becomes, say, "sleep Name reason delay".
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        held << QStringList{what, who, why, mode}.join(u' ');
    }
    list.endArray();
    return held;
}

// Reads python-dbusmock's own record of the calls made to it, each a time, a method name and a
// list of arguments. The time is read only to get to the other two.
QList<QPair<QString, QVariantList>> DesktopServices::notificationCalls()
{
    const QVariantList reply = call(session(), notifications, notificationsPath, mockInterface,
                                    QStringLiteral("GetCalls"));
    QList<QPair<QString, QVariantList>> calls;
    const QDBusArgument list = reply.value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong when = 0;
        QString method;
        QVariantList arguments;
        list.beginStructure();
        list >> when >> method >> arguments;
        list.endStructure();
        calls.append({method, arguments});
    }
    list.endArray();
    return calls;
}

// The mock itself sends the signal, so its sender is the owner of the notification service's name.
// The signature "us" gives the types of the arguments, a number and a text, and must agree with
// the list in order and count.
void DesktopServices::chooseAction(uint id, const QString &key)
{
    call(session(), notifications, notificationsPath, mockInterface, QStringLiteral("EmitSignal"),
         {notifications, QStringLiteral("ActionInvoked"), QStringLiteral("us"),
          QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(id)),
                                           QVariant::fromValue(QDBusVariant(key))})});
}

bool DesktopServices::chooseActionElsewhere(uint id, const QString &key)
{
    return signalElsewhere(QStringLiteral("ActionInvoked"), {id, key});
}

void DesktopServices::closeNotification(uint id, uint reason)
{
    call(session(), notifications, notificationsPath, mockInterface, QStringLiteral("EmitSignal"),
         {notifications, QStringLiteral("NotificationClosed"), QStringLiteral("uu"),
          QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(id)),
                                           QVariant::fromValue(QDBusVariant(reason))})});
}

bool DesktopServices::closeNotificationElsewhere(uint id, uint reason)
{
    return signalElsewhere(QStringLiteral("NotificationClosed"), {id, reason});
}

// Sends the signal from the test's connection, which does not own the notification service's name:
// the same path, interface and name, but another sender. The broadcast reaches only connections
// with a matching rule, while the addressed one goes to the program's connection whatever its
// rules. True means that both were handed over for sending, not that they have arrived.
bool DesktopServices::signalElsewhere(const QString &name, const QVariantList &arguments)
{
    QDBusMessage broadcast = QDBusMessage::createSignal(notificationsPath, notifications, name);
    broadcast.setArguments(arguments);
    QDBusMessage addressed = QDBusMessage::createTargetedSignal(
        QDBusConnection::sessionBus().baseService(), notificationsPath, notifications, name);
    addressed.setArguments(arguments);
    return session().send(broadcast) && session().send(addressed);
}

void DesktopServices::answerPortal()
{
    call(session(), portal, portalPath, mockInterface, QStringLiteral("Answer"));
}

void DesktopServices::answerNotifications()
{
    call(session(), notifications, notificationsPath, mockInterface, QStringLiteral("Answer"));
}

namespace
{

// Counts the marks this process's own session connection has delivered.
class MarkReceiver : public QObject
{
    Q_OBJECT
public:
    int marks = 0;
public slots:
    // A slot, because a D-Bus signal is connected by the slot's name; this is why the class needs
    // Q_OBJECT and the .moc file included at the end.
    void mark() { ++marks; }
};

} // namespace

bool DesktopServices::caughtUp()
{
    // A service sends what it sends one connection in order: its answer to a ping comes after
    // the signals it sent before, which are queued for their receivers by then, unless the
    // connection does not deliver yet (Qt starts one made in the main thread so, until its
    // event loop runs). A mark sent from the test's connection after the pings is delivered
    // after them.
    QDBusConnection program = QDBusConnection::sessionBus();
    for (const QString &service : {portal, notifications}) {
        // A ping to a name without an owner would come back as an error and fail the whole check.
        if (!program.interface()->isServiceRegistered(service))
            continue;
        QDBusMessage ping = QDBusMessage::createMethodCall(
            service, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping"));
        if (program.call(ping, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage)
            return false;
    }
    const QString path = QStringLiteral("/org/budilnik/Test");
    const QString interface = QStringLiteral("org.budilnik.Test");
    const QString name = QStringLiteral("Mark");
    MarkReceiver receiver;
    // Connected before the mark is sent, since a broadcast is not kept for those who start
    // listening later. Only a mark from the test's own connection counts.
    if (!program.connect(session().baseService(), path, interface, name, &receiver, SLOT(mark())))
        return false;
    session().send(QDBusMessage::createSignal(path, interface, name));
    // Waiting runs the event loop, which is what delivers the queued signals, the earlier ones
    // before the mark. No mark within 5 seconds gives false.
    const bool delivered = QTest::qWaitFor([&receiver] { return receiver.marks > 0; }, 5000);
    program.disconnect(session().baseService(), path, interface, name, &receiver, SLOT(mark()));
    return delivered;
}

// The notification specification has the token come ahead of the ActionInvoked it belongs to, so
// this goes before chooseAction with the same id.
void DesktopServices::giveActivationToken(uint id, const QString &token)
{
    call(session(), notifications, notificationsPath, mockInterface, QStringLiteral("EmitSignal"),
         {notifications, QStringLiteral("ActivationToken"), QStringLiteral("us"),
          QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(id)),
                                           QVariant::fromValue(QDBusVariant(token))})});
}

#include "DesktopServices.moc"
