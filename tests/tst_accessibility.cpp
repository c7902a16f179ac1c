// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/XTest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The built program as screen readers meet it: under an X server of the test's own, on a
// session bus of the test's own with the accessibility bus and its registry (at-spi2-core's
// own), asked through libatspi as screen readers ask, and driven through xdotool's XTEST input.
namespace
{

const QString python = QStringLiteral("/usr/bin/python3");
const QString busLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString mainTitle = QStringLiteral("Будильник");

// The processes whose parent is pid, and theirs, as the kernel lists them now.
QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : all) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The parent is the second field after the command, which closes with ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid) {
            found << entry.toLongLong();
            found << descendants(entry.toLongLong());
        }
    }
    return found;
}

bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // A zombie has ended; only its parent has not yet heard.
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// An event as the registry lists it: "object:state-changed:focused" as
// "Object:StateChanged:Focused", "focus:" as "Focus::".
QString asRegistered(const QString &event)
{
    QStringList parts = event.split(u':');
    while (parts.size() < 3)
        parts << QString();
    for (QString &part : parts) {
        QStringList words = part.split(u'-');
        for (QString &word : words)
            word = word.left(1).toUpper() + word.mid(1);
        part = words.join(QString());
    }
    return parts.join(u':');
}

// A screen reader's listener or question, through libatspi.
void startClient(QProcess &client, const QStringList &arguments)
{
    client.start(python, QStringList{QStringLiteral(BUDILNIK_ATSPI_CLIENT)} + arguments);
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void menuByKeyboard_data();
    void menuByKeyboard();
    void namesAndRoles_data();
    void namesAndRoles();
    void onlyWhatChangesIsTold();
    void theFocusIsBackAfterTheAboutBox();
    void cleanup();
    void cleanupTestCase();

private:
    // Starts the program and waits until its main window is mapped and the accessibility
    // registry lists it; "" when it did not come.
    QString startProgram();
    // The events the accessibility registry has listeners for.
    QStringList registeredEvents();
    // The window of that title and everything within it, as the registry gives it: a line
    // each, "<role> «<name>»", indented two spaces a level, with " = <text>" where the text
    // can be edited.
    QStringList tree(const QString &title);

    QString m_path;
    QTemporaryDir m_dir;
    QProcess m_display;
    QProcess m_session;
    QProcess m_launcher;
    QString m_accessibilityAddress;
    qint64 m_registry = 0;
    QByteArray m_before[2];
    QProcess m_program;
    QProcess m_listener;
};

void AccessibilityTest::initTestCase()
{
    m_path = qEnvironmentVariable("BUDILNIK_PROGRAM");
    QVERIFY(!m_path.isEmpty());
    QVERIFY2(QFile::exists(busLauncher), "no at-spi2-core: run the test command");
    m_before[0] = qgetenv("DISPLAY");
    m_before[1] = qgetenv("DBUS_SESSION_BUS_ADDRESS");

    // Xvfb picks a free display itself, and names it once it takes connections.
    m_display.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-screen", "0",
                                             "1280x800x24", "-nolisten", "tcp"});
    QByteArray number;
    while (!number.endsWith('\n') && m_display.waitForReadyRead(5000))
        number += m_display.readAllStandardOutput();
    QVERIFY2(!number.trimmed().isEmpty(), "no Xvfb: run the test command");
    qputenv("DISPLAY", ":" + number.trimmed());

    // A session bus that starts no service of its own accord: the accessibility bus is the
    // test's, started below, and stopped with everything it started.
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                              "Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                              "<policy context=\"default\"><allow send_destination=\"*\"/>"
                              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n")
                   .arg(m_dir.filePath(QStringLiteral("session.socket")))
                   .toUtf8());
    file.close();
    m_session.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
    QVERIFY(m_session.waitForStarted() && m_session.waitForReadyRead(5000));
    const QByteArray session = m_session.readLine().trimmed();
    QVERIFY(!session.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", session);
    // Found on the session bus, as on a desktop, not named in the environment.
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    // The program runs on the X server, not on the test's own platform.
    qunsetenv("QT_QPA_PLATFORM");

    // Accessibility switched on, as a desktop does for a screen reader; the setting is kept
    // in memory, not in the user's settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    m_launcher.setProcessEnvironment(environment);
    m_launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    m_launcher.start(busLauncher, {"--launch-immediately", "--a11y=1"});
    QVERIFY(m_launcher.waitForStarted());
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(session), QStringLiteral("test session"));
    QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")),
                             10000);
    const QDBusMessage address =
        bus.call(QDBusMessage::createMethodCall(
                     QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                     QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                 QDBus::Block, 5000);
    m_accessibilityAddress = address.arguments().value(0).toString();
    QVERIFY2(!m_accessibilityAddress.isEmpty(), qPrintable(address.errorMessage()));
    QVERIFY(!descendants(m_launcher.processId()).isEmpty());
    // Nobody listens yet.
    QCOMPARE(registeredEvents(), QStringList());
    const QDBusReply<uint> registry =
        QDBusConnection::connectToBus(m_accessibilityAddress, QStringLiteral("test accessibility"))
            .interface()
            ->servicePid(QStringLiteral("org.a11y.atspi.Registry"));
    QVERIFY(registry.isValid());
    m_registry = registry.value();
}

void AccessibilityTest::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("test session"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test accessibility"));
    // The launcher stops the accessibility bus, which it started; the registry, which that
    // bus started, leaves with the session bus.
    QList<qint64> started = descendants(m_launcher.processId());
    if (m_registry > 0)
        started << m_registry;
    m_launcher.terminate();
    const bool launcherEnded = m_launcher.waitForFinished(5000);
    if (!launcherEnded)
        m_launcher.kill();
    for (QProcess *process : {&m_session, &m_display}) {
        process->terminate();
        process->waitForFinished(3000);
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QList<qint64> left = started;
    while (!left.isEmpty() && elapsed.elapsed() < 5000) {
        left.removeIf([](qint64 pid) { return !running(pid); });
        QTest::qWait(20);
    }
    QStringList outlived;
    for (qint64 pid : left) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        command.open(QIODevice::ReadOnly);
        outlived << QString::fromLocal8Bit(command.readAll().replace('\0', ' ')).trimmed();
        ::kill(pid_t(pid), SIGKILL);
    }
    qputenv("DISPLAY", m_before[0]);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_before[1]);
    QVERIFY(launcherEnded);
    QVERIFY2(outlived.isEmpty(), qPrintable(QStringLiteral("these outlived the launcher: ") +
                                            outlived.join(QStringLiteral("; "))));
}

QString AccessibilityTest::startProgram()
{
    m_program.start(m_path, {});
    if (!m_program.waitForStarted())
        return {};
    const QString window = waitForWindow(mainTitle, 10000);
    if (window.isEmpty())
        return {};
    xdotool({"windowfocus", "--sync", window});
    QElapsedTimer elapsed;
    elapsed.start();
    while (tree(mainTitle).isEmpty()) {
        if (elapsed.elapsed() > 10000)
            return {};
        QTest::qWait(20);
    }
    return window;
}

QStringList AccessibilityTest::registeredEvents()
{
    const QDBusConnection bus =
        QDBusConnection::connectToBus(m_accessibilityAddress, QStringLiteral("test accessibility"));
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                                QStringLiteral("/org/a11y/atspi/registry"),
                                                QStringLiteral("org.a11y.atspi.Registry"),
                                                QStringLiteral("GetRegisteredEvents")),
                 QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {QStringLiteral("no answer: ") + reply.errorMessage()};
    // Pairs of the listener's bus name and the event.
    QStringList events;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString listener, event;
        list.beginStructure();
        list >> listener >> event;
        list.endStructure();
        events << event;
    }
    list.endArray();
    return events;
}

QStringList AccessibilityTest::tree(const QString &title)
{
    QProcess client;
    startClient(client, {QStringLiteral("tree"), mainTitle, title});
    if (!client.waitForFinished(10000) || client.exitCode() != 0)
        return {};
    QStringList lines;
    const QList<QByteArray> output = client.readAllStandardOutput().split('\n');
    for (const QByteArray &line : output) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        if (fields.size() < 3)
            continue;
        lines << QStringLiteral("%1%2 «%3»")
                     .arg(QString(fields[0].toInt() * 2, u' '), fields[1], fields[2]);
        if (fields.size() == 4)
            lines.last() += QStringLiteral(" = ") + fields[3];
    }
    return lines;
}

void AccessibilityTest::menuByKeyboard_data()
{
    QTest::addColumn<QStringList>("listening");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("opened");

    const struct {
        const char *name;
        QStringList keys;
        QString opened;
    } ways[] = {{"F10, Right, Down, Enter opens the volume",
                 {"F10", "Right", "Down", "Return"},
                 QStringLiteral("Громкость")},
                {"the same typed at once",
                 {"--delay 0 F10 Right Down Return"},
                 QStringLiteral("Громкость")},
                {"a lone Alt, Right, Down, Enter opens the volume",
                 {"alt", "Right", "Down", "Return"},
                 QStringLiteral("Громкость")},
                // Released before the accessibility registry has seen it pressed.
                {"a lone Alt typed at once",
                 {"--delay 0 alt", "Right", "Down", "Return"},
                 QStringLiteral("Громкость")},
                // Back on «Поехали», which Enter presses: a countdown of nothing rings at once.
                {"F10, Escape leaves the menu",
                 {"F10", "Escape", "Return"},
                 QStringLiteral("Время пришло!")}};
    const char *listeners[] = {"focus:", "window:activate", "object:state-changed:focused",
                               "object:text-changed"};
    for (const auto &way : ways) {
        QTest::addRow("%s, nobody listening", way.name) << QStringList() << way.keys << way.opened;
        for (const char *event : listeners)
            QTest::addRow("%s, a screen reader listening for %s", way.name, event)
                << QStringList{QLatin1String(event)} << way.keys << way.opened;
    }
}

void AccessibilityTest::menuByKeyboard()
{
    QFETCH(QStringList, listening);
    QFETCH(QStringList, typed);
    QFETCH(QString, opened);
    // The screen reader is there before the program, as on a desktop.
    if (!listening.isEmpty()) {
        startClient(m_listener, QStringList{QStringLiteral("listen")} + listening);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_listener.canReadLine() || m_listener.state() == QProcess::NotRunning, 10000);
        QCOMPARE(m_listener.readLine().trimmed(), QByteArray("listening"));
    }
    // The registry lists exactly what the screen reader listens for.
    QStringList expected;
    for (const QString &event : listening)
        expected << asRegistered(event);
    QTRY_COMPARE(registeredEvents(), expected);

    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    keys(window, typed);
    const QString dialog = waitForWindow(opened, 5000);
    if (dialog.isEmpty()) {
        const QString heard = m_listener.state() == QProcess::NotRunning
                                  ? QString()
                                  : QString::fromUtf8(m_listener.readAllStandardOutput());
        QFAIL(qPrintable(opened + QStringLiteral(" did not come; the screen reader heard: ") +
                         heard));
    }
    keys(dialog, {"Escape"});
    QTRY_VERIFY(waitForWindow(opened, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
}

void AccessibilityTest::namesAndRoles_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("seen");

    QTest::newRow("the main window") << QStringList() << mainTitle
                                     << QStringList{"frame «Будильник»",
                                                    "  filler «»",
                                                    "    push button «Поехали»",
                                                    "    label «Через сколько разбудить?»",
                                                    "    label «Часов:»",
                                                    "    label «Минут:»",
                                                    "    label «Секунд:»",
                                                    "    text «Часов» = 0",
                                                    "    text «Минут» = 0",
                                                    "    text «Секунд» = 0",
                                                    "    push button «Стоп»",
                                                    "    panel «Осталось:»",
                                                    "      label «Осталось 0:00:00»",
                                                    "  status bar «Текущее время»",
                                                    "    unknown «»",
                                                    "  menu bar «»",
                                                    "    menu item «Выход»",
                                                    "    menu item «Настройки»",
                                                    "      popup menu «»",
                                                    "        menu item «Громкость»",
                                                    "        menu item «Выбрать звук»",
                                                    "    menu item «О программе»"};
    QTest::newRow("the alarm") << QStringList{"Return"} << QStringLiteral("Время пришло!")
                               << QStringList{"dialog «Время пришло!»", "  push button «Ok»"};
    QTest::newRow("the volume") << QStringList{"F10", "Right", "Down", "Return"}
                                << QStringLiteral("Громкость")
                                << QStringList{"dialog «Громкость»", "  panel «50»",
                                               "    slider «Громкость»", "  push button «OK»"};
    const auto sound = [](const QString &text) {
        return QStringList{
            "dialog «Выбрать звук»",     "  combo box «Звук»",  "    list «»",
            "      list item «1»",       "      list item «2»", "      list item «3»",
            "      list item «4»",       "      list item «5»", "    text «Звук» = " + text,
            "  push button «Послушать»", "  push button «OK»"};
    };
    const QStringList toSound{"F10", "Right", "Down", "Down", "Return"};
    QTest::newRow("the sound choice")
        << toSound << QStringLiteral("Выбрать звук") << sound(QStringLiteral("Выбрать"));
    // The name stays when the text changes.
    QTest::newRow("the sound choice, «3» typed")
        << toSound + QStringList{"ctrl+a", "3"} << QStringLiteral("Выбрать звук")
        << sound(QStringLiteral("3"));
}

void AccessibilityTest::namesAndRoles()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, title);
    QFETCH(QStringList, seen);
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    keys(window, typed);
    QVERIFY(!waitForWindow(title, 5000).isEmpty());
    QTRY_COMPARE(tree(title), seen);
}

void AccessibilityTest::onlyWhatChangesIsTold()
{
    const QStringList changes{QStringLiteral("object:property-change:accessible-name"),
                              QStringLiteral("object:property-change:accessible-description")};
    startClient(m_listener, QStringList{QStringLiteral("listen")} + changes);
    QTRY_VERIFY_WITH_TIMEOUT(m_listener.canReadLine() || m_listener.state() == QProcess::NotRunning,
                             10000);
    QCOMPARE(m_listener.readLine().trimmed(), QByteArray("listening"));
    QTRY_COMPARE(registeredEvents().size(), changes.size());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    // Three seconds into «Секунд:», then «Поехали», from «Поехали», which has the focus.
    keys(window, {"Tab", "Tab", "Tab", "3", "Tab", "Tab", "Return"});
    // The display's name tells the time left, as a screen reader reads the window.
    static const QRegularExpression counting(
        QStringLiteral("^      label «Осталось 0:00:0[0-2]»$"));
    QTRY_VERIFY2_WITH_TIMEOUT(!tree(mainTitle).filter(counting).isEmpty(),
                              qPrintable(tree(mainTitle).join(u'\n')), 5000);
    // Each second tells what changed, the clock's time and the time left, and nothing else:
    // the status bar keeps its name, and no name or description is told twice over.
    QVERIFY(!waitForWindow(QStringLiteral("Время пришло!"), 5000).isEmpty());
    QTest::qWait(1100);
    QStringList heard;
    while (m_listener.canReadLine())
        heard << QString::fromUtf8(m_listener.readLine()).chopped(1);
    // What each kind of source's property was last told to be.
    QHash<QString, QString> told;
    QStringList repeated;
    int clock = 0;
    int left = 0;
    for (const QString &line : heard) {
        const QStringList fields = line.split(u'\t');
        QCOMPARE(fields.size(), 4);
        const QString &event = fields[0];
        const QString &role = fields[1];
        QVERIFY2(role != QLatin1String("status bar") || !event.endsWith(QLatin1String("-name")),
                 qPrintable(heard.join(u'\n')));
        if (role == QLatin1String("status bar"))
            ++clock;
        if (role == QLatin1String("label") && fields[3].startsWith(QStringLiteral("Осталось ")))
            ++left;
        if (std::exchange(told[event + u'\t' + role], fields[3]) == fields[3])
            repeated << line;
    }
    QVERIFY2(repeated.isEmpty(), qPrintable(repeated.join(u'\n')));
    // The clock's time changed every second of the three or more, the time left as often.
    QVERIFY2(clock >= 3, qPrintable(heard.join(u'\n')));
    QVERIFY2(left >= 2, qPrintable(heard.join(u'\n')));
}

void AccessibilityTest::theFocusIsBackAfterTheAboutBox()
{
    startClient(m_listener, {QStringLiteral("listen"), "object:state-changed:focused"});
    QTRY_VERIFY_WITH_TIMEOUT(m_listener.canReadLine() || m_listener.state() == QProcess::NotRunning,
                             10000);
    QCOMPARE(m_listener.readLine().trimmed(), QByteArray("listening"));
    QTRY_COMPARE(registeredEvents().size(), 1);
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    // The about box through the menu bar's «?», by keyboard, and closed by its «OK».
    keys(window, {"F10", "Right", "Right", "Return"});
    const QString box = waitForWindow(mainTitle, 5000, window);
    QVERIFY(!box.isEmpty());
    keys(box, {"Return"});
    QTRY_VERIFY(waitForWindow(mainTitle, 0, window).isEmpty());
    // The main window is given the focus, as a window manager does once the box has gone: a
    // screen reader is told that «Поехали» has it again, and Space presses it.
    keys(window, {});
    QStringList heard;
    const QString back = QStringLiteral("object:state-changed:focused\tpush button\tПоехали\t1");
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            while (m_listener.canReadLine())
                heard << QString::fromUtf8(m_listener.readLine()).chopped(1);
            return !heard.isEmpty() && heard.constLast() == back;
        }(),
        qPrintable(heard.join(u'\n')), 5000);
    keys(window, {"space"});
    QVERIFY(!waitForWindow(QStringLiteral("Время пришло!"), 5000).isEmpty());
}

void AccessibilityTest::cleanup()
{
    for (QProcess *process : {&m_program, &m_listener}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
    // The listener has left the registry, so that the next test starts with nobody listening.
    QTRY_COMPARE(registeredEvents(), QStringList());
}

QTEST_GUILESS_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
