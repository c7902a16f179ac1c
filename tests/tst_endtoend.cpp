// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Design.h"
#include "support/DesktopServices.h"
#include "support/SoundServer.h"
#include "support/XTest.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

// The built program as its users run it: under an X server of the test's own, with the window
// manager BUDILNIK_WINDOW_MANAGER names or none, and with a sound server of the test's own,
// driven through xdotool's XTEST input, its sound recorded from the null sink.
namespace
{

// A property of a window as the window system holds it: _NET_WM_NAME(UTF8_STRING) =
// "Будильник" gives "Будильник", WM_CLASS its two strings as "instance", "class", a window
// "window id # 0x…".
QString windowProperty(const QString &window, const char *name)
{
    QProcess p;
    const QStringList which =
        window == QLatin1String("root") ? QStringList{"-root"} : QStringList{"-id", window};
    p.start(QStringLiteral("xprop"), which + QStringList{QLatin1String(name)});
    p.waitForFinished(10000);
    const QString line = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("^\\S+\\)(:| =) ")).match(line);
    QString value = found.hasMatch() ? line.mid(found.capturedEnd()) : QString();
    if (value.startsWith(u'"') && value.count(u'"') == 2)
        value = value.mid(1, value.size() - 2);
    return value;
}

// Real keys, through XTEST, to the window given the focus first.
// The moments on the monotonic clock between which a click was made, which a button takes at
// its release: the start and the end of the call that released it.
struct ClickMoments {
    double from = 0;
    double to = 0;
};

// How late a sound may come after its due moment here, where the test command builds and runs
// much else beside it: far more than the fraction of a millisecond the benchmark measures on a
// quiet machine (bench/README.md), and still a quarter of a beat at most, half built with the
// sanitizers, whose every step from the wake-up to the write runs several times slower. With
// every core busy the ring was seen 21 to 24 ms late, and built with the sanitizers 25 to 35 ms.
#if defined(__SANITIZE_ADDRESS__)
constexpr double soundsLateAtMost = 100;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double soundsLateAtMost = 100;
#else
constexpr double soundsLateAtMost = 50;
#endif
#else
constexpr double soundsLateAtMost = 50;
#endif

// How long a busy machine holds up a thread beside the program: a thread of the test's own
// sleeps a millisecond at a time and notes each wake-up that came more than 2 ms late, with its
// moment on the monotonic clock, for as long as this lives.
class HoldUps
{
public:
    HoldUps()
        : m_thread([this] {
              while (!m_stop) {
                  const double before = monotonicMs();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const double after = monotonicMs();
                  if (after - before > 3) {
                      const std::lock_guard lock(m_mutex);
                      m_late.emplace_back(after, after - before - 1);
                  }
              }
          })
    {
    }
    ~HoldUps()
    {
        m_stop = true;
        m_thread.join();
    }
    HoldUps(const HoldUps &) = delete;
    HoldUps &operator=(const HoldUps &) = delete;
    // The longest hold-up that ended between those two moments, in milliseconds.
    double longestBetween(double from, double to)
    {
        const std::lock_guard lock(m_mutex);
        double longest = 0;
        for (const auto &[at, late] : m_late) {
            if (at >= from && at <= to)
                longest = std::max(longest, late);
        }
        return longest;
    }

private:
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<std::pair<double, double>> m_late;
    std::thread m_thread;
};

// When the windows at the top of the screen are mapped: a thread of the test's own waits for
// the X server's word of each and notes it with its moment on the monotonic clock, for as long
// as this lives; unlike a search by xdotool, which on a busy machine itself takes a while to
// start, it is there the moment a window shows. Under a window manager, the window at the top
// is the frame around the program's.
class MapMoments
{
public:
    MapMoments() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Checked, so that no map after this returns goes unnoticed.
        xcb_generic_error_t *error = xcb_request_check(
            m_connection,
            xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &events));
        if (error) {
            std::free(error);
            return;
        }
        m_thread = std::thread([this] {
            pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            while (!m_stop && !xcb_connection_has_error(m_connection)) {
                ::poll(&ready, 1, 20);
                while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                        const std::lock_guard lock(m_mutex);
                        m_maps.emplace_back(
                            reinterpret_cast<xcb_map_notify_event_t *>(event)->window,
                            monotonicMs());
                    }
                    std::free(event);
                }
            }
        });
    }
    ~MapMoments()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }
    MapMoments(const MapMoments &) = delete;
    MapMoments &operator=(const MapMoments &) = delete;
    // When the window at the top that holds this one was first mapped, from a moment on; -1 if
    // never.
    double firstMapped(const QString &window, double from)
    {
        bool ok = false;
        xcb_window_t top = window.toUInt(&ok);
        if (!ok || !m_thread.joinable())
            return -1;
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        while (!xcb_connection_has_error(connection)) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr);
            const xcb_window_t parent = tree ? tree->parent : XCB_NONE;
            std::free(tree);
            if (parent == XCB_NONE || parent == m_root)
                break;
            top = parent;
        }
        xcb_disconnect(connection);
        const std::lock_guard lock(m_mutex);
        for (const auto &[mapped, at] : m_maps)
            if (mapped == top && at >= from)
                return at;
        return -1;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<std::pair<xcb_window_t, double>> m_maps;
    std::thread m_thread;
};

// Where a sound due `due` ms after the click sounded, by the recording's frame: the frames are
// placed by the monitor's reads, less the least time from a click's write to its onset, what
// those place after (or below zero before) the moment a frame sounds. Empty when it sounded
// never early, at most soundsLateAtMost late, and later only by as long as the machine held up
// a thread beside the program meanwhile; else what was heard.
QString whenSounded(const char *what, const Recorder &recorder, const std::vector<qint64> &heard,
                    const std::vector<double> &clicks, qint64 frame, ClickMoments click, double due,
                    HoldUps &holdUps)
{
    double placedLate = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < clicks.size() && i < heard.size(); ++i)
        placedLate = std::min(placedLate, recorder.frameMoment(heard[i]) - clicks[i]);
    const double sounded = recorder.frameMoment(frame) - placedLate;
    const double lateAtLeast = sounded - (click.to + due);
    const double lateAtMost = sounded - (click.from + due);
    const double heldUp = holdUps.longestBetween(click.from + due, sounded);
    if (lateAtMost >= -5 && lateAtLeast <= soundsLateAtMost + heldUp)
        return {};
    return QStringLiteral("%1 sounded %2 to %3 ms after its due moment, while a thread beside it "
                          "was held up for %4 ms at most")
        .arg(QLatin1String(what))
        .arg(lateAtLeast, 0, 'f', 1)
        .arg(lateAtMost, 0, 'f', 1)
        .arg(heldUp, 0, 'f', 1);
}

// Empty when the alarm window of a second's countdown was mapped `took` ms after the click,
// never early, at most 250 ms late, and later only by as long as the machine held up a thread
// beside the program meanwhile; else how late.
QString whenMapped(qint64 took, double heldUp)
{
    if (took >= 1000 && took <= 1250 + heldUp)
        return {};
    return QStringLiteral("%1 ms, a thread beside it held up for %2 ms at most")
        .arg(took)
        .arg(heldUp, 0, 'f', 1);
}

// Clicks at a point of the main window's client area, which lies below the menu bar; the point
// is given within the window, whose frame a window manager may have put around it; the button
// is held down for that long.
ClickMoments clickAt(const QString &window, QPoint at, int holdMsecs = 0)
{
    const QStringList geometry = xdotool({"getwindowgeometry", "--shell", window}).split(u'\n');
    const int height = geometry.filter(QRegularExpression(QStringLiteral("^HEIGHT=")))
                           .value(0)
                           .section(u'=', 1)
                           .toInt();
    const int menu = height - design::Form1::client.height();
    xdotool(
        {"mousemove", "--window", window, QString::number(at.x()), QString::number(menu + at.y())});
    // Pressed and released apart: xdotool's click waits a tenth of a second after it.
    xdotool({"mousedown", "1"});
    if (holdMsecs > 0)
        QTest::qWait(holdMsecs);
    ClickMoments click;
    click.from = monotonicMs();
    xdotool({"mouseup", "1"});
    click.to = monotonicMs();
    return click;
}

// Where each display the test started keeps its screen.
QHash<QByteArray, QString> &screenFiles()
{
    static QHash<QByteArray, QString> files;
    return files;
}

// The screen of the display the test now uses, read from the file its server keeps it in
// (XWD: a header of big-endian fields, a colour map, then the pixels); a null image where it
// has none or cannot be read.
QImage screenNow()
{
    QFile file(screenFiles().value(qgetenv("DISPLAY")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto field = [&](int index) {
        return index * 4 + 4 <= bytes.size()
                   ? qFromBigEndian<quint32>(bytes.constData() + index * 4)
                   : 0u;
    };
    const quint32 headerSize = field(0);
    const quint32 width = field(4);
    const quint32 height = field(5);
    const quint32 bitsPerPixel = field(11);
    const quint32 bytesPerLine = field(12);
    const quint32 colours = field(19);
    const qsizetype pixels = qsizetype(headerSize) + qsizetype(colours) * 12;
    // Xvfb's 24-bit screens hold a pixel in 32 bits, least significant byte first, as QImage's
    // RGB32 does on this machine.
    if (bitsPerPixel != 32 || field(7) != 0 ||
        pixels + qsizetype(bytesPerLine) * height > bytes.size())
        return {};
    return QImage(reinterpret_cast<const uchar *>(bytes.constData() + pixels), int(width),
                  int(height), int(bytesPerLine), QImage::Format_RGB32)
        .copy();
}

// Where the window system puts a window's client area on the screen, frame not included.
QRect clientArea(const QString &window)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {"-id", window});
    p.waitForFinished(10000);
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    const auto value = [&](const char *key) {
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(key)))
                .match(info);
        return found.hasMatch() ? found.captured(1).toInt() : -1;
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height")};
}

// Whether the window is on the screen: mapped, and not in a minimised window manager frame.
bool viewable(const QString &window)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {"-id", window});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().contains("Map State: IsViewable");
}

// What the screen shows of an area, read from the X server; a null image where it cannot be.
QImage screenArea(const QRect &area)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, qint16(area.x()),
                          qint16(area.y()), quint16(area.width()), quint16(area.height()), ~0u),
            nullptr);
        // A screen of depth 24 holds its pixels in 32 bits each, as an RGB32 image does.
        if (reply && reply->depth == 24 &&
            xcb_get_image_data_length(reply) == area.width() * area.height() * 4)
            image =
                QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32)
                    .copy();
        free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

// How far apart two pixels are: the largest difference of a colour channel.
int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// The columns of a title bar's picture in which something is written on its background, which
// is the same along each row.
QList<bool> inkColumns(const QImage &bar)
{
    QList<bool> ink(bar.width(), false);
    for (int y = 0; y < bar.height(); ++y) {
        QHash<QRgb, int> counts;
        for (int x = 0; x < bar.width(); ++x)
            ++counts[bar.pixel(x, y)];
        const QRgb background = std::max_element(counts.cbegin(), counts.cend()) == counts.cend()
                                    ? 0
                                    : std::max_element(counts.cbegin(), counts.cend()).key();
        for (int x = 0; x < bar.width(); ++x)
            ink[x] = ink[x] || distance(bar.pixel(x, y), background) > 40;
    }
    return ink;
}

// The title bar of a window framed by the window manager: the rows between the frame's top
// border and the client area.
QImage titleBar(const QString &window)
{
    const QStringList extents =
        windowProperty(window, "_NET_FRAME_EXTENTS").split(QStringLiteral(", "));
    if (extents.size() != 4)
        return {};
    const int left = extents[0].toInt();
    const int right = extents[1].toInt();
    const int top = extents[2].toInt();
    const QRect client = clientArea(window);
    return screenArea(
        QRect(client.x() - left, client.y() - top + 2, client.width() + left + right, top - 3));
}

// What the main window shows in the group box of the time left, «Осталось:» and the time.
QImage timeLeftShown(const QString &window)
{
    const QRect client = clientArea(window);
    const int menu = client.height() - design::Form1::client.height();
    return screenArea(design::Form1::GroupBox1.translated(client.x(), client.y() + menu));
}

// Starts a virtual X server of the test's own with a screen of that size, and points DISPLAY
// at it; the name of the display it had before, or "" when the server did not come up.
// An X server resets when its last client leaves, and a client that connects during the reset
// is refused: between two tests none may be left, so the server never resets, or, with
// endsAtReset, it ends there instead.
// Each server keeps its screen in a file of XWD format, for a failure's screenshot.
QByteArray ownDisplay(QProcess &xvfb, const QString &screen, bool endsAtReset = false)
{
    // Xvfb picks a free display itself, and names it once it takes connections.
    static QTemporaryDir screens;
    const QString screenDir =
        screens.filePath(QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' +
                         QString::number(reinterpret_cast<quintptr>(&xvfb)));
    QDir().mkpath(screenDir);
    xvfb.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", endsAtReset ? "-terminate" : "-noreset", "-screen", "0", screen,
                "-nolisten", "tcp", "-fbdir", screenDir});
    QByteArray number;
    while (!number.endsWith('\n') && xvfb.waitForReadyRead(5000))
        number += xvfb.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty())
        return {};
    const QByteArray before = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number);
    screenFiles()[":" + number] = screenDir + QStringLiteral("/Xvfb_screen0");
    return before.isEmpty() ? QByteArray(":") : before;
}

// The test's environment with no display in it, for a program to be given one of its own, and
// with that runtime folder.
QProcessEnvironment withNoDisplay(const QString &runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return environment;
}

// The clients connected to the server that listens on that socket, counted where the kernel
// lists the server's end of each connection, which bears the name of the socket it was taken
// on.
int clientsOn(const QByteArray &name)
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return -1;
    int clients = 0;
    for (const QByteArray &line : sockets.readAll().split('\n')) {
        // A connected socket is in state 03, a listening one in 01.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 8 && fields[5] == "03" && fields[7].endsWith(name))
            ++clients;
    }
    return clients;
}

// A window for a failure's report: its id, and its class and title where it has them.
QString described(const QString &window)
{
    return QStringLiteral("%1 (%2; %3)")
        .arg(window, windowProperty(window, "WM_CLASS"), windowProperty(window, "_NET_WM_NAME"));
}

// Whether a program has ended, and how, or where in the kernel it waits, for a failure's
// report.
QString whatItDoes(const QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return QStringLiteral("ended with %1").arg(program.exitCode());
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(program.processId()));
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(program.processId()));
    wchan.open(QIODevice::ReadOnly);
    syscall.open(QIODevice::ReadOnly);
    return QStringLiteral("runs, waiting in %1 (system call %2)")
        .arg(QString::fromLatin1(wchan.readAll()),
             QString::fromLatin1(syscall.readAll()).trimmed());
}

// Whether a signal sent to a process waits to be taken by one of its threads, as the kernel
// lists it in the process's status.
bool signalPending(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// The processes connected to the sound server, by the process id each client gives.
QList<qint64> soundClients()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {"list", "clients"});
    pactl.waitForFinished(10000);
    QList<qint64> clients;
    const QRegularExpression id(QStringLiteral("application\\.process\\.id = \"(\\d+)\""));
    for (const QRegularExpressionMatch &found :
         id.globalMatch(QString::fromUtf8(pactl.readAllStandardOutput())))
        clients << found.captured(1).toLongLong();
    return clients;
}

// How a process ended, as its parent sees it: "by SIGTERM", "with exit code 1".
QString howItEnded(const QProcess &process)
{
    if (process.state() != QProcess::NotRunning)
        return QStringLiteral("not at all");
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("by SIG") + QString::fromLatin1(sigabbrev_np(process.exitCode()));
    return QStringLiteral("with exit code %1").arg(process.exitCode());
}

const QString mainTitle = QStringLiteral("Будильник");
const QString alarmTitle = QStringLiteral("Время пришло!");

// Points this process and the program it starts at other buses while it lives.
class BusesAt
{
public:
    BusesAt(const QByteArray &session, const QByteArray &system)
        : m_session(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
          m_system(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", session);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", system);
    }
    ~BusesAt()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_system);
    }

private:
    QByteArray m_session;
    QByteArray m_system;
};

// The portal's events without the requests' paths: "Inhibit <window> <flags> <reason>",
// "Close", "Gone".
QStringList portalSteps(DesktopServices &desktop)
{
    QStringList steps = desktop.portalEvents();
    for (QString &step : steps)
        if (!step.startsWith(QLatin1String("Inhibit")))
            step = step.section(u' ', 0, 0);
    return steps;
}

QStringList notificationMethods(DesktopServices &desktop)
{
    QStringList methods;
    for (const auto &call : desktop.notificationCalls())
        methods << call.first;
    return methods;
}

// A client of the display beside the program, on a thread of its own: it holds the clipboard
// with a text, as the editor the user copied it from would, hands it to whoever pastes, and
// notes on the monotonic clock when each window on the root (or its window manager's frame) is
// mapped.
class ClipboardHolder
{
public:
    explicit ClipboardHolder(const QString &text)
        : m_text(text.toUtf8()), m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const quint32 events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &events);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_utf8 = atom("UTF8_STRING");
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        free(owner);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardHolder()
    {
        if (m_thread.joinable()) {
            // A message to its own window ends the thread.
            xcb_client_message_event_t end{};
            end.response_type = XCB_CLIENT_MESSAGE;
            end.format = 32;
            end.window = m_window;
            end.type = m_targets;
            xcb_send_event(m_connection, false, m_window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&end));
            xcb_flush(m_connection);
            m_thread.join();
        }
        xcb_disconnect(m_connection);
    }
    ClipboardHolder(const ClipboardHolder &) = delete;
    ClipboardHolder &operator=(const ClipboardHolder &) = delete;

    bool owns() const { return m_owns; }
    // How many times the text was handed over.
    int pastes() const { return m_pastes; }
    // The moments windows were mapped at since that one.
    QList<double> mappedSince(double moment) const
    {
        const std::lock_guard lock(m_mutex);
        QList<double> since;
        for (double mapped : m_maps)
            if (mapped >= moment)
                since << mapped;
        return since;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, false, quint16(strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    void serve()
    {
        while (xcb_generic_event_t *event = xcb_wait_for_event(m_connection)) {
            const quint8 type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const std::lock_guard lock(m_mutex);
                m_maps << monotonicMs();
            } else if (type == XCB_SELECTION_REQUEST) {
                answer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
            }
            free(event);
            if (type == XCB_CLIENT_MESSAGE)
                return;
        }
    }
    void answer(const xcb_selection_request_event_t &request)
    {
        const xcb_atom_t property = request.property ? request.property : request.target;
        xcb_selection_notify_event_t told{};
        told.response_type = XCB_SELECTION_NOTIFY;
        told.time = request.time;
        told.requestor = request.requestor;
        told.selection = request.selection;
        told.target = request.target;
        told.property = property;
        if (request.target == m_targets) {
            const xcb_atom_t targets[] = {m_targets, m_utf8};
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, 2, targets);
        } else if (request.target == m_utf8) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                m_utf8, 8, quint32(m_text.size()), m_text.constData());
            ++m_pastes;
        } else {
            told.property = xcb_atom_t(XCB_ATOM_NONE);
        }
        xcb_send_event(m_connection, false, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&told));
        xcb_flush(m_connection);
    }

    QByteArray m_text;
    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0;
    xcb_atom_t m_targets = 0;
    xcb_atom_t m_utf8 = 0;
    bool m_owns = false;
    std::atomic<int> m_pastes{0};
    mutable std::mutex m_mutex;
    QList<double> m_maps;
    std::thread m_thread;
};

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowIsMapped();
    void windowSystemSeesCaptionsAndTheDesktopId();
    void alarmRingsAndIsSilenced();
    void soundServerAbsentAtStartThenKilledWhileRinging();
    void aCountdownOfWeeksCountsOn_data();
    void aCountdownOfWeeksCountsOn();
    void aDisplayThatCannotBeOpened();
    void aDisplayWithNoOtherClient();
    void theDisplaysItCanReach_data();
    void theDisplaysItCanReach();
    void wakeUpsTheKernelRefuses_data();
    void wakeUpsTheKernelRefuses();
    void mainWindowDestroyedByAnotherClient_data();
    void mainWindowDestroyedByAnotherClient();
    void aDestroyedDialogEndsAsClosed_data();
    void aDestroyedDialogEndsAsClosed();
    void aSignalEndsItInOrder_data();
    void aSignalEndsItInOrder();
    void everyWindowFitsASmallScreen();
    void captionsAreSeenWhole();
    void seenAgainAfterTheRingItShowsThePresent_data();
    void seenAgainAfterTheRingItShowsThePresent();
    void displayGoesAway_data();
    void displayGoesAway();
    void theSessionEndsItAndItsDisplayAtOnce_data();
    void theSessionEndsItAndItsDisplayAtOnce();
    void theDesktopKeepsAwakeWhileCountingAndIsToldOfTheRing();
    void aPortalThatRefusesOrAnswersLateLeavesItToLogind_data();
    void aPortalThatRefusesOrAnswersLateLeavesItToLogind();
    void withoutTheDesktopsServicesItRingsAndSaysNothing();
    void aPasteOfAnyLengthHoldsUpNothing_data();
    void aPasteOfAnyLengthHoldsUpNothing();
    void aRingDueWhileTheWindowIsBusySoundsOnTime();
    void cleanup();
    void cleanupTestCase();

private:
    // Starts the program and waits for its main window; "" when it did not come.
    QString startProgram();
    // Types a span of seconds and clicks «Поехали»; returns once the click has been sent.
    // The timer, if given, starts just before the click.
    void startCountdown(const QString &window, const QString &seconds,
                        QElapsedTimer *sinceClick = nullptr);
    // Starts a countdown of a second and waits for the alarm window: its id, or "", and how
    // long it took from just before the click, in took.
    QString alarmAfterASecond(const QString &window, qint64 &took);
    // For a failed case: says what the program was doing and the last it said on its
    // standard error, and keeps that and a picture of the screen in evidence/<test>/<case>/
    // in the current directory, beside the test's output.
    void tellWhatWasSeen();

    QString m_path;
    // When «Поехали» was last clicked.
    ClickMoments m_click;
    SoundServer m_server;
    QProcess m_program;
    QProcess m_display;
    QProcess m_windowManager;
};

void EndToEndTest::initTestCase()
{
    m_path = qEnvironmentVariable("BUDILNIK_PROGRAM");
    QVERIFY(!m_path.isEmpty());
    QVERIFY2(!ownDisplay(m_display, QStringLiteral("1280x800x24")).isEmpty(),
             "no Xvfb: run the test command");
    const QString manager = qEnvironmentVariable("BUDILNIK_WINDOW_MANAGER");
    if (!manager.isEmpty()) {
        m_windowManager.start(manager, {});
        QVERIFY(m_windowManager.waitForStarted());
        // A window manager says it is there on the root window.
        QTRY_VERIFY_WITH_TIMEOUT(
            windowProperty(QStringLiteral("root"), "_NET_SUPPORTING_WM_CHECK").contains(u'#'),
            10000);
    }
}

void EndToEndTest::cleanupTestCase()
{
    for (QProcess *process : {&m_windowManager, &m_display}) {
        process->terminate();
        process->waitForFinished(3000);
    }
}

QString EndToEndTest::startProgram()
{
    m_program.start(m_path, {});
    if (!m_program.waitForStarted())
        return {};
    const QString window = waitForWindow(mainTitle, 10000);
    if (!window.isEmpty())
        xdotool({"windowactivate", "--sync", window});
    else
        qWarning("no main window; the program %s, and said: %s", qPrintable(whatItDoes(m_program)),
                 m_program.readAllStandardError().right(2000).constData());
    return window;
}

void EndToEndTest::startCountdown(const QString &window, const QString &seconds,
                                  QElapsedTimer *sinceClick)
{
    clickAt(window, design::Form1::Edit3.center());
    keys(window, {"ctrl+a"});
    xdotool({"type", seconds});
    if (sinceClick)
        sinceClick->start();
    m_click = clickAt(window, design::Form1::Button1.center());
}

QString EndToEndTest::alarmAfterASecond(const QString &window, qint64 &took)
{
    MapMoments maps;
    QElapsedTimer sinceClick;
    startCountdown(window, QStringLiteral("1"), &sinceClick);
    const QString alarm = waitForWindow(alarmTitle, 5000);
    took = sinceClick.elapsed();
    // From the moment it was mapped, where the server told of it.
    const double mapped = maps.firstMapped(alarm, m_click.from);
    if (mapped >= 0)
        took = qint64(mapped - m_click.from);
    return alarm;
}

void EndToEndTest::windowIsMapped()
{
    QVERIFY(m_server.start());
    QVERIFY(!startProgram().isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
}

void EndToEndTest::windowSystemSeesCaptionsAndTheDesktopId()
{
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const QString id = QStringLiteral("\"org.budilnik.Budilnik\", \"org.budilnik.Budilnik\"");
    QCOMPARE(windowProperty(window, "_NET_WM_NAME"), mainTitle);
    QCOMPARE(windowProperty(window, "WM_CLASS"), id);
    // Window lists show the desktop entry's icon, rendered for their sizes.
    const QString icon = windowProperty(window, "_NET_WM_ICON");
    for (const char *size : {"16 x 16", "32 x 32", "48 x 48"})
        QVERIFY2(icon.contains(QStringLiteral("Icon (%1)").arg(QLatin1String(size))), size);

    // Each dialog through the menu by keyboard: F10, to «Настройки», down into it.
    const struct {
        QStringList keys;
        QString title;
    } dialogs[] = {{{"F10", "Right", "Down", "Return"}, QStringLiteral("Громкость")},
                   {{"F10", "Right", "Down", "Down", "Return"}, QStringLiteral("Выбрать звук")}};
    for (const auto &d : dialogs) {
        keys(window, d.keys);
        const QString dialog = waitForWindow(d.title, 5000);
        QVERIFY2(!dialog.isEmpty(),
                 qPrintable(QStringLiteral("%1 did not come; the main window %2, the focus in %3, "
                                           "the active window %4")
                                .arg(d.title, window, described(xdotool({"getwindowfocus"})),
                                     described(xdotool({"getactivewindow"})))));
        QCOMPARE(windowProperty(dialog, "_NET_WM_NAME"), d.title);
        QCOMPARE(windowProperty(dialog, "WM_CLASS"), id);
        keys(dialog, {"Escape"});
        QTRY_VERIFY(waitForWindow(d.title, 0).isEmpty());
    }

    startCountdown(window, QStringLiteral("0"));
    const QString alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    QCOMPARE(windowProperty(alarm, "_NET_WM_NAME"), alarmTitle);
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
}

void EndToEndTest::alarmRingsAndIsSilenced()
{
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    Recorder recorder;
    QVERIFY(recorder.start());
    // Clicks written at known moments first, which place the recording's frames on the clock.
    const std::vector<double> clicks = m_server.writeClicks(4);
    QCOMPARE(clicks.size(), 4u);

    // Timed from just before the click to the window's map: the check comes every 50 ms, and
    // the window then needs a moment to be mapped.
    HoldUps holdUps;
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    const QString late = whenMapped(took, holdUps.longestBetween(m_click.from, monotonicMs()));
    QVERIFY2(late.isEmpty(), qPrintable(late));

    QTest::qWait(1000);
    keys(alarm, {"Return"});
    QTest::qWait(300);
    QVERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    const Samples recording = recorder.stop(800);

    // The start-up level is 5000 in both channels: "Gzvuk", then the first clip every 200 ms.
    const auto ring = starts(recording, expected(QStringLiteral("Gzvuk"), 5000, 5000));
    const auto repeats = starts(recording, expected(QStringLiteral("ZdKuznica0"), 5000, 5000));
    QCOMPARE(ring.size(), 1u);
    QVERIFY2(repeats.size() >= 4, qPrintable(QString::number(repeats.size())));
    // The ring is due a second after the click, and the first repeat 200 ms after the ring,
    // which cuts it in on the sink's next block; each is judged against its own due moment,
    // as the benchmark does, from the two ends of the click's release, a busy machine holding
    // up the program's threads as it does one beside it.
    const std::vector<qint64> heard = onsets(recording);
    QVERIFY2(heard.size() > clicks.size(), qPrintable(QString::number(heard.size())));
    for (const auto &[what, frame, due] : {std::tuple{"the ring", ring[0], 1000.0},
                                           std::tuple{"the first repeat", repeats[0], 1200.0}}) {
        const QString late =
            whenSounded(what, recorder, heard, clicks, frame, m_click, due, holdUps);
        QVERIFY2(late.isEmpty(), qPrintable(late));
    }
    // The repeats after the first are written ahead of time, each at its place in the stream.
    for (std::size_t i = 1; i < repeats.size(); ++i)
        QCOMPARE(repeats[i] - repeats[i - 1], qint64(4410));
    // After «Ok» nothing more starts: the recording ends in half a second of silence.
    QVERIFY(silentFrom(recording, std::size_t(repeats.back() + 4420) * 2));
    QVERIFY(recording.size() / 2 > std::size_t(repeats.back() + 4420 + 22050 / 2));
}

void EndToEndTest::soundServerAbsentAtStartThenKilledWhileRinging()
{
    // Without a sound server the program starts at once and stays silent.
    QElapsedTimer startUp;
    startUp.start();
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    QVERIFY2(startUp.elapsed() < 5000, qPrintable(QString::number(startUp.elapsed())));

    // A server that comes later is found by the next play; killed while the alarm rings, the
    // program goes on silently and the alarm is still dismissed with one key.
    QVERIFY(m_server.start());
    Recorder recorder;
    QVERIFY(recorder.start());
    startCountdown(window, QStringLiteral("1"));
    const QString alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    QTest::qWait(600);
    const Samples before = recorder.stop(0);
    QVERIFY(firstSound(before) >= 0);
    m_server.stop();
    QTest::qWait(500);
    keys(alarm, {"Return"});
    QTest::qWait(300);
    QVERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);

    // Back again, the next alarm sounds.
    QVERIFY(m_server.start());
    Recorder again;
    QVERIFY(again.start());
    xdotool({"windowactivate", "--sync", window});
    startCountdown(window, QStringLiteral("1"));
    const QString second = waitForWindow(alarmTitle, 5000);
    QVERIFY(!second.isEmpty());
    QTest::qWait(600);
    keys(second, {"Return"});
    const Samples after = again.stop(300);
    // The server came after start-up, so the program set no level: the clip sounds at the
    // start-up level all the same.
    QVERIFY(starts(after, expected(QStringLiteral("ZdKuznica0"), 5000, 5000)).size() >= 1);
}

void EndToEndTest::aCountdownOfWeeksCountsOn_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("with a sound server") << true;
    QTest::newRow("without one") << false;
}

void EndToEndTest::aCountdownOfWeeksCountsOn()
{
    // 597 hours are more milliseconds than a signed 32-bit count holds, as the sound library
    // counts a wait.
    QFETCH(bool, server);
    if (server)
        QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    clickAt(window, design::Form1::Edit1.center());
    keys(window, {"ctrl+a"});
    xdotool({"type", "597"});
    clickAt(window, design::Form1::Button1.center());
    QTest::qWait(2000);
    QVERIFY2(m_program.state() == QProcess::Running,
             qPrintable(whatItDoes(m_program) + QStringLiteral(", saying ") +
                        QString::fromUtf8(m_program.readAllStandardError().right(2000))));
    // Stopped, it rings a second's countdown as ever.
    clickAt(window, design::Form1::Button2.center());
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
}

void EndToEndTest::wakeUpsTheKernelRefuses_data()
{
    QTest::addColumn<QString>("refused");
    QTest::newRow("arms for a moment refused") << "absolute";
    QTest::newRow("every arm refused") << "all";
}

void EndToEndTest::wakeUpsTheKernelRefuses()
{
    QFETCH(QString, refused);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       qEnvironmentVariable("BUDILNIK_REFUSE_TIMERFD_LIBRARY"));
    environment.insert(QStringLiteral("BUDILNIK_REFUSE_TIMERFD"), refused);
    // The sanitizers' runtime would insist on coming first.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") +
                           QStringLiteral(":verify_asan_link_order=0"));
    m_program.setProcessEnvironment(environment);
    const QString window = startProgram();
    m_program.setProcessEnvironment(QProcessEnvironment(QProcessEnvironment::InheritFromParent));
    QVERIFY(!window.isEmpty());
    // The alarm still comes when due, later only by as long as the machine held up a thread
    // beside the program meanwhile, and goes when dismissed.
    HoldUps holdUps;
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    const QString late = whenMapped(took, holdUps.longestBetween(m_click.from, monotonicMs()));
    QVERIFY2(late.isEmpty(), qPrintable(late));
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
}

void EndToEndTest::aDisplayThatCannotBeOpened()
{
    int display = 4242;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(m_path, {});
    QVERIFY(program.waitForFinished(5000));
    // One line that names the display, and an exit with an error, not an abort.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(said.count(u'\n'), 1);
    QVERIFY2(said.startsWith(QLatin1String("budilnik: ")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("\":%1\"").arg(display)), qPrintable(said));
}

void EndToEndTest::aDisplayWithNoOtherClient()
{
    // Its server ends where it would reset: when the program, its only client, leaves it.
    QProcess xvfb;
    const QByteArray testDisplay = ownDisplay(xvfb, QStringLiteral("1280x800x24"), true);
    QVERIFY(!testDisplay.isEmpty());
    // Whatever fails here, the tests after this one are back on the main display.
    const auto back = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    const QByteArray display = qgetenv("DISPLAY");
    m_program.start(m_path, {});
    QVERIFY(m_program.waitForStarted());
    // The test's own clients connect only once the program is there, so that none of them is
    // the last to leave before it.
    QTRY_VERIFY_WITH_TIMEOUT(clientsOn("/tmp/.X11-unix/X" + display.mid(1)) > 0 ||
                                 m_program.state() == QProcess::NotRunning,
                             10000);
    const QString window = waitForWindow(mainTitle, 10000);
    QVERIFY2(!window.isEmpty(),
             qPrintable(QStringLiteral("the program %1, and said: %2")
                            .arg(whatItDoes(m_program), m_program.readAllStandardError())));
    QCOMPARE(xvfb.state(), QProcess::Running);
    m_program.terminate();
    QVERIFY(m_program.waitForFinished(3000));
    if (!xvfb.waitForFinished(3000))
        xvfb.kill();
}

void EndToEndTest::theDisplaysItCanReach_data()
{
    // WAYLAND_DISPLAY: none, a socket whose compositor is gone (by name, under the runtime
    // directory), a path where there is none, or weston's; DISPLAY: none, the test's own X
    // server, or one that is not there. Where it cannot start, what its one line names.
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("said");
    QTest::newRow("a Wayland display gone, no X") << "gone"
                                                  << "none"
                                                  << "\"wayland-gone\"";
    QTest::newRow("a Wayland display gone, an X display that cannot be opened")
        << "gone"
        << "absent"
        << "\"wayland-gone\"";
    QTest::newRow("no Wayland display at its path, an X display") << "path"
                                                                  << "own"
                                                                  << "";
    QTest::newRow("a Wayland display") << "weston"
                                       << "none"
                                       << "";
    QTest::newRow("no display at all") << "none"
                                       << "none"
                                       << "DISPLAY";
}

void EndToEndTest::theDisplaysItCanReach()
{
    QFETCH(QString, wayland);
    QFETCH(QString, x);
    QFETCH(QString, said);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = withNoDisplay(runtime.path());
    QProcess weston;
    const auto stop = qScopeGuard([&] {
        weston.terminate();
        weston.waitForFinished(3000);
    });
    const QString socket = runtime.filePath(QStringLiteral("wayland-test"));
    if (wayland == QLatin1String("gone")) {
        // A compositor that ended without a chance to remove its socket.
        const QByteArray path = runtime.filePath(QStringLiteral("wayland-gone")).toUtf8();
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-gone"));
    } else if (wayland == QLatin1String("path")) {
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), runtime.filePath("none/wayland-0"));
    } else if (wayland == QLatin1String("weston")) {
        weston.setProcessEnvironment(environment);
        weston.start(QStringLiteral("weston"),
                     {"--backend=headless-backend.so", "--socket=wayland-test", "--idle-time=0"});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
    }
    if (x == QLatin1String("own")) {
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    } else if (x == QLatin1String("absent")) {
        int display = 4242;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
            ++display;
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    }
    const int westonsOwn = clientsOn(socket.toUtf8());
    m_program.setProcessEnvironment(environment);
    m_program.start(m_path, {});
    m_program.setProcessEnvironment(QProcessEnvironment(QProcessEnvironment::InheritFromParent));
    QVERIFY(m_program.waitForStarted());

    if (!said.isEmpty()) {
        // One line that names what it could not reach, and an exit with an error, not an abort.
        QVERIFY(m_program.waitForFinished(5000));
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 1);
        const QString line = QString::fromUtf8(m_program.readAllStandardError());
        QCOMPARE(line.count(u'\n'), 1);
        QVERIFY2(line.startsWith(QLatin1String("budilnik: ")), qPrintable(line));
        QVERIFY2(line.endsWith(u'\n') && line.contains(said), qPrintable(line));
        if (x == QLatin1String("absent"))
            QVERIFY2(line.contains(environment.value(QStringLiteral("DISPLAY"))), qPrintable(line));
        return;
    }
    // It shows its window where it can, and says nothing of where it could not.
    if (x == QLatin1String("own"))
        QVERIFY(!waitForWindow(mainTitle, 10000).isEmpty());
    else
        QTRY_VERIFY_WITH_TIMEOUT(clientsOn(socket.toUtf8()) > westonsOwn ||
                                     m_program.state() == QProcess::NotRunning,
                                 10000);
    QTest::qWait(500);
    QCOMPARE(m_program.state(), QProcess::Running);
    QCOMPARE(QString::fromUtf8(m_program.readAllStandardError()), QString());
}

void EndToEndTest::mainWindowDestroyedByAnotherClient_data()
{
    QTest::addColumn<bool>("ringing");
    QTest::newRow("idle") << false;
    QTest::newRow("ringing") << true;
}

void EndToEndTest::mainWindowDestroyedByAnotherClient()
{
    QFETCH(bool, ringing);
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startNotifications());
    if (ringing)
        QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    if (ringing) {
        startCountdown(window, QStringLiteral("0"));
        QVERIFY(!waitForWindow(alarmTitle, 5000).isEmpty());
        QTRY_COMPARE(notificationMethods(desktop), QStringList{"Notify"});
        QTest::qWait(300);
    }
    xdotool({"windowclose", window});
    // The program ends as when its window is closed, and the alarm's notification goes with it.
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 0);
    if (ringing)
        QTRY_COMPARE(notificationMethods(desktop), (QStringList{"Notify", "CloseNotification"}));
}

void EndToEndTest::aDestroyedDialogEndsAsClosed_data()
{
    // How the dialog is opened: keys to the main window, or else a countdown of those seconds;
    // and the key that dismisses it.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("dismissal");
    QTest::newRow("the alarm") << alarmTitle << QStringList() << "0"
                               << "Return";
    QTest::newRow("the volume") << QStringLiteral("Громкость")
                                << QStringList{"F10", "Right", "Down", "Return"} << ""
                                << "Escape";
    QTest::newRow("the sound choice") << QStringLiteral("Выбрать звук")
                                      << QStringList{"F10", "Right", "Down", "Down", "Return"} << ""
                                      << "Escape";
    QTest::newRow("the about box")
        << mainTitle << QStringList{"F10", "Right", "Right", "Return"} << ""
        << "Return";
    QTest::newRow("the error box") << mainTitle << QStringList() << "x"
                                   << "Return";
}

void EndToEndTest::aDestroyedDialogEndsAsClosed()
{
    QFETCH(QString, title);
    QFETCH(QStringList, menu);
    QFETCH(QString, seconds);
    QFETCH(QString, dismissal);
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startNotifications());
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const auto open = [&](int timeoutMsecs) {
        if (menu.isEmpty())
            startCountdown(window, seconds);
        else
            keys(window, menu);
        return waitForWindow(title, timeoutMsecs, window);
    };
    const QString dialog = open(5000);
    QVERIFY(!dialog.isEmpty());
    const bool alarm = title == alarmTitle;
    if (alarm)
        QTRY_COMPARE(notificationMethods(desktop), QStringList{"Notify"});

    xdotool({"windowclose", dialog});
    QTRY_VERIFY(waitForWindow(title, 0, window).isEmpty());
    if (alarm) {
        // The ring ends as when the close box is pressed: the clip sounding plays to its end,
        // and none follows; the notification goes with the window.
        QTest::qWait(700);
        Recorder recorder;
        QVERIFY(recorder.start());
        const Samples after = recorder.stop(1000);
        QVERIFY2(firstSound(after) < 0, "the alarm still sounds");
        QTRY_COMPARE(notificationMethods(desktop), (QStringList{"Notify", "CloseNotification"}));
    }
    // The main window takes input again, and the dialog is shown again, in a window made
    // afresh, and dismissed as ever. Keys that come before the program has seen its window go,
    // while the dialog still holds the main window's input, are lost: they are given again.
    QString again;
    for (int attempt = 0; attempt < 3 && again.isEmpty(); ++attempt) {
        again = open(2000);
        if (again.isEmpty())
            keys(window, {"Escape"});
    }
    QVERIFY2(
        !again.isEmpty(),
        qPrintable(QStringLiteral("%1 did not come again; the focus in %2, the active window %3")
                       .arg(title, described(xdotool({"getwindowfocus"})),
                            described(xdotool({"getactivewindow"})))));
    QVERIFY(again != dialog);
    keys(again, {dismissal});
    QTRY_VERIFY(waitForWindow(title, 0, window).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
    // The requests Qt made for the window that was gone are not reported.
    QCOMPARE(QString::fromUtf8(m_program.readAllStandardError()), QString());
}

void EndToEndTest::everyWindowFitsASmallScreen()
{
    QProcess xvfb;
    const QByteArray testDisplay = ownDisplay(xvfb, QStringLiteral("640x480x24"));
    QVERIFY(!testDisplay.isEmpty());
    // Whatever fails here, the tests after this one are back on the main display.
    const auto back = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    const auto geometry = [](const QString &window) {
        const QStringList lines = xdotool({"getwindowgeometry", "--shell", window}).split(u'\n');
        const auto value = [&](const char *key) {
            return lines.filter(QRegularExpression(QStringLiteral("^%1=").arg(QLatin1String(key))))
                .value(0)
                .section(u'=', 1)
                .toInt();
        };
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    };
    const QRect screen(0, 0, 640, 480);
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    // The main window fits where designed and stays there; each dialog would not, and is
    // moved the least that makes it fit.
    QCOMPARE(geometry(window).topLeft(), QPoint(204, 114));
    const struct {
        QStringList keys;
        QString title;
    } dialogs[] = {{{"F10", "Right", "Down", "Return"}, QStringLiteral("Громкость")},
                   {{"F10", "Right", "Down", "Down", "Return"}, QStringLiteral("Выбрать звук")},
                   {{"Return"}, alarmTitle}};
    QStringList seen;
    for (const auto &d : dialogs) {
        keys(window, d.keys);
        const QString dialog = waitForWindow(d.title, 5000);
        QVERIFY2(!dialog.isEmpty(),
                 qPrintable(QStringLiteral("%1 did not come; the main window %2, the focus in %3, "
                                           "the active window %4")
                                .arg(d.title, window, xdotool({"getwindowfocus"}),
                                     xdotool({"getactivewindow"}))));
        const QRect place = geometry(dialog);
        QVERIFY2(screen.contains(place), qPrintable(d.title));
        seen << QStringLiteral("%1 %2").arg(place.right()).arg(place.top());
        keys(dialog, {d.title == alarmTitle ? "Return" : "Escape"});
        QTRY_VERIFY(waitForWindow(d.title, 0).isEmpty());
    }
    QCOMPARE(seen, (QStringList{"639 337", "639 265", "639 193"}));
    m_program.terminate();
    m_program.waitForFinished(3000);
    xvfb.terminate();
    xvfb.waitForFinished(3000);
}

void EndToEndTest::captionsAreSeenWhole()
{
    const bool framed = !qEnvironmentVariableIsEmpty("BUDILNIK_WINDOW_MANAGER");
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const struct {
        QStringList keys;
        QString title;
        int designedWidth;
        bool fitsAsDesigned;
    } dialogs[] = {
        {{"F10", "Right", "Down", "Return"}, QStringLiteral("Громкость"), 534, true},
        {{"F10", "Right", "Down", "Down", "Return"}, QStringLiteral("Выбрать звук"), 246, true},
        {{}, alarmTitle, 208, false}};
    for (const auto &d : dialogs) {
        if (d.keys.isEmpty())
            startCountdown(window, QStringLiteral("0"));
        else
            keys(window, d.keys);
        const QString dialog = waitForWindow(d.title, 5000);
        QVERIFY2(!dialog.isEmpty(), qPrintable(d.title));
        QTest::qWait(300);
        const int width = clientArea(dialog).width();
        // Without a window manager there is no title bar, and the layout is as designed; with
        // one, where the caption fits the designed width.
        if (!framed || d.fitsAsDesigned)
            QCOMPARE(width, d.designedWidth);
        if (framed) {
            // The title as the window manager writes it at the window's width, against the
            // same title written with room to spare: its letters must be the same, in the same
            // place from the middle of the frame (give or take a pixel of rounding).
            const QImage narrow = titleBar(dialog);
            QVERIFY(!narrow.isNull());
            xdotool({"windowsize", dialog, "800", QString::number(clientArea(dialog).height())});
            QTRY_COMPARE(clientArea(dialog).width(), 800);
            QTest::qWait(300);
            const QImage wide = titleBar(dialog);
            QVERIFY(!wide.isNull());
            const QList<bool> ink = inkColumns(wide);
            // Far from the frame's icon and buttons, the caption alone.
            int first = -1, last = -1;
            for (int x = 100; x < wide.width() - 150; ++x) {
                if (ink[x]) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
            QVERIFY2(first > 100 && last < wide.width() - 151, qPrintable(d.title));
            const int moved = (wide.width() - narrow.width()) / 2;
            bool whole = false;
            for (int shift = -2; shift <= 2 && !whole; ++shift) {
                whole = first - moved + shift >= 0 && last - moved + shift < narrow.width();
                for (int x = first; x <= last && whole; ++x) {
                    for (int y = 0; y < wide.height() && whole; ++y)
                        whole =
                            distance(wide.pixel(x, y), narrow.pixel(x - moved + shift, y)) <= 24;
                }
            }
            QVERIFY2(
                whole,
                qPrintable(QStringLiteral("%1: cut at a width of %2").arg(d.title).arg(width)));
        }
        keys(dialog, {d.keys.isEmpty() ? "Return" : "Escape"});
        QTRY_VERIFY(waitForWindow(d.title, 0).isEmpty());
    }
}

void EndToEndTest::seenAgainAfterTheRingItShowsThePresent_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::newRow("minimised: the ring brings it back") << true;
    QTest::newRow("unmapped: mapped again after «Ok»") << false;
}

void EndToEndTest::seenAgainAfterTheRingItShowsThePresent()
{
    QFETCH(bool, minimised);
    if (minimised && qEnvironmentVariableIsEmpty("BUDILNIK_WINDOW_MANAGER"))
        QSKIP("without a window manager a window cannot be minimised");
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    // At the start the time left reads 0:00:00, as it must again after the ring.
    QTest::qWait(500);
    const QImage atZero = timeLeftShown(window);
    QVERIFY(!atZero.isNull());

    QElapsedTimer sinceClick;
    startCountdown(window, QStringLiteral("8"), &sinceClick);
    QTest::qWait(int(qMax(0LL, 2200 - sinceClick.elapsed())));
    xdotool({minimised ? "windowminimize" : "windowunmap", window});
    QTRY_VERIFY(!viewable(window));
    const QString alarm = waitForWindow(alarmTitle, 10000);
    QVERIFY(!alarm.isEmpty());
    if (minimised) {
        QTRY_VERIFY_WITH_TIMEOUT(viewable(window), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(timeLeftShown(window) == atZero, 3000);
    }
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    if (!minimised) {
        xdotool({"windowmap", window});
        QTRY_VERIFY_WITH_TIMEOUT(viewable(window), 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(timeLeftShown(window) == atZero, 3000);
    // And it stays so.
    QTest::qWait(1200);
    QVERIFY(timeLeftShown(window) == atZero);
}

void EndToEndTest::aSignalEndsItInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ringing");
    QTest::newRow("SIGTERM while ringing") << int(SIGTERM) << true;
    QTest::newRow("SIGINT while ringing") << int(SIGINT) << true;
    QTest::newRow("SIGQUIT while ringing") << int(SIGQUIT) << true;
    QTest::newRow("SIGHUP while counting") << int(SIGHUP) << false;
}

void EndToEndTest::aSignalEndsItInOrder()
{
    QFETCH(int, signal);
    QFETCH(bool, ringing);
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startPortal());
    QVERIFY(desktop.startNotifications());
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    startCountdown(window, ringing ? QStringLiteral("0") : QStringLiteral("100"));
    if (ringing) {
        QVERIFY(!waitForWindow(alarmTitle, 5000).isEmpty());
        QTRY_COMPARE(notificationMethods(desktop), QStringList{"Notify"});
    } else {
        QTRY_COMPARE(portalSteps(desktop).size(), 1);
    }
    QTest::qWait(300);
    ::kill(pid_t(m_program.processId()), signal);
    // Within a second, and without a report from the sanitizers.
    QVERIFY(m_program.waitForFinished(1000));
    QVERIFY2(!m_program.readAllStandardError().contains("ERROR: AddressSanitizer"),
             "the sanitizers found a fault");
    // In the end by the signal, as its parent sees it, whose number QProcess gives as the code.
    QCOMPARE(m_program.exitStatus(), QProcess::CrashExit);
    QCOMPARE(m_program.exitCode(), signal);
    // Before that, the desktop was told: the ringing alarm's notification is withdrawn, the
    // countdown's inhibitor let go rather than left for the portal to find gone.
    if (ringing) {
        QTRY_COMPARE(notificationMethods(desktop), (QStringList{"Notify", "CloseNotification"}));
        QCOMPARE(desktop.notificationCalls().at(1).second.value(0).toUInt(), 1u);
    } else {
        QTRY_COMPARE(portalSteps(desktop).value(1), QStringLiteral("Close"));
    }
}

void EndToEndTest::displayGoesAway_data()
{
    QTest::addColumn<bool>("ringing");
    QTest::addColumn<bool>("serverKilled");
    QTest::newRow("idle") << false << true;
    // Each ring a few times over: what the sound back end reads must outlive the static
    // destructors that Qt's exit runs.
    for (int i = 1; i <= 4; ++i)
        QTest::newRow(qPrintable(QStringLiteral("ringing, %1").arg(i))) << true << true;
    // The server lives on and closes the program's connection.
    QTest::newRow("ringing, killed by xkill") << true << false;
}

void EndToEndTest::displayGoesAway()
{
    QFETCH(bool, ringing);
    QFETCH(bool, serverKilled);
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startNotifications());
    if (ringing)
        QVERIFY(m_server.start());
    // A display of its own, which is taken away while the program runs.
    QProcess xvfb;
    const QByteArray testDisplay = ownDisplay(xvfb, QStringLiteral("1280x800x24"));
    QVERIFY(!testDisplay.isEmpty());
    // Whatever fails here, the tests after this one are back on the main display.
    const auto back = qScopeGuard([&] { qputenv("DISPLAY", testDisplay); });
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    if (ringing) {
        startCountdown(window, QStringLiteral("0"));
        QVERIFY(!waitForWindow(alarmTitle, 5000).isEmpty());
        QTRY_COMPARE(notificationMethods(desktop), QStringList{"Notify"});
        QTest::qWait(300);
    }
    const QString number = QString::fromLatin1(qgetenv("DISPLAY").mid(1));
    QCOMPARE(m_program.state(), QProcess::Running);
    if (serverKilled) {
        xvfb.kill();
        xvfb.waitForFinished();
        // A server killed leaves its socket and lock behind.
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
        QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
    } else {
        QProcess xkill;
        xkill.start(QStringLiteral("xkill"), {"-id", window});
        QVERIFY(xkill.waitForFinished(5000));
        QCOMPARE(xkill.exitCode(), 0);
    }
    // It ends at once, and cleanly: no crash, and under the sanitizers no report.
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!m_program.readAllStandardError().contains("ERROR: AddressSanitizer"),
             "the sanitizers found a fault");
    // The alarm is gone, and so is its notification.
    if (ringing)
        QTRY_COMPARE(notificationMethods(desktop), (QStringList{"Notify", "CloseNotification"}));
    xvfb.terminate();
    xvfb.waitForFinished(3000);
}

void EndToEndTest::theSessionEndsItAndItsDisplayAtOnce_data()
{
    // As at a logout: the program sent SIGTERM, and its display's server ended, in either
    // order or at once. It ends as what it saw first would end it, a signal by that signal, a
    // lost display with exit code 1; at once, either way.
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QString>("first");
    for (const bool wayland : {false, true}) {
        const char *platform = wayland ? "Wayland" : "X11";
        QTest::addRow("%s, the signal first", platform) << wayland << "signal";
        QTest::addRow("%s, the display's end first", platform) << wayland << "display";
        QTest::addRow("%s, both at once", platform) << wayland << "both";
    }
}

void EndToEndTest::theSessionEndsItAndItsDisplayAtOnce()
{
    if (!qEnvironmentVariableIsEmpty("BUDILNIK_WINDOW_MANAGER"))
        QSKIP("the program runs on displays of the test's own, with no window manager");
    QFETCH(bool, wayland);
    QFETCH(QString, first);
    // Ten programs side by side, each on a display of its own: the race is run ten times.
    constexpr int runs = 10;
    struct Run {
        QProcess server;
        QProcess program;
        QByteArray said;
    };
    std::vector<std::unique_ptr<Run>> all;
    const auto stop = qScopeGuard([&] {
        for (const auto &run : all) {
            for (QProcess *process : {&run->program, &run->server}) {
                if (process->state() != QProcess::NotRunning) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
    });
    QVERIFY(m_server.start());
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = withNoDisplay(runtime.path());
    std::vector<QProcessEnvironment> environments;
    for (int i = 0; i < runs; ++i) {
        auto &run = *all.emplace_back(std::make_unique<Run>());
        QProcessEnvironment own = environment;
        if (wayland) {
            run.server.setProcessEnvironment(environment);
            run.server.setStandardOutputFile(QProcess::nullDevice());
            run.server.setStandardErrorFile(QProcess::nullDevice());
            const QString socket = QStringLiteral("wayland-%1").arg(i);
            run.server.start(QStringLiteral("weston"), {"--backend=headless-backend.so",
                                                        "--socket=" + socket, "--idle-time=0"});
            own.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        } else {
            const QByteArray testDisplay = ownDisplay(run.server, QStringLiteral("640x480x24"));
            QVERIFY(!testDisplay.isEmpty());
            own.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
            qputenv("DISPLAY", testDisplay);
        }
        environments.push_back(own);
    }
    for (int i = 0; i < runs && wayland; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(runtime.filePath(QStringLiteral("wayland-%1").arg(i))), 10000);
    for (int i = 0; i < runs; ++i) {
        Run &run = *all[std::size_t(i)];
        run.program.setProcessEnvironment(environments[std::size_t(i)]);
        run.program.setReadChannel(QProcess::StandardError);
        run.program.start(m_path, {});
        QVERIFY(run.program.waitForStarted());
    }
    // Each has drawn its window before the session ends it: it then connects to the sound
    // server.
    for (const auto &run : all) {
        QTRY_VERIFY_WITH_TIMEOUT(soundClients().contains(run->program.processId()) ||
                                     run->program.state() == QProcess::NotRunning,
                                 20000);
        QVERIFY2(run->program.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the program ended %1, and said: %2")
                                .arg(howItEnded(run->program),
                                     QString::fromUtf8(run->program.readAllStandardError()))));
    }

    for (const auto &run : all) {
        if (first == QLatin1String("signal")) {
            // The display ends as soon as the program has taken the signal, while it leaves.
            run->program.terminate();
            QElapsedTimer waited;
            waited.start();
            while (run->program.state() == QProcess::Running &&
                   signalPending(run->program.processId(), SIGTERM) && waited.elapsed() < 5000)
                QThread::yieldCurrentThread();
            run->server.terminate();
        } else if (first == QLatin1String("display")) {
            // The signal comes as soon as the program has said that it lost its display.
            run->server.terminate();
            const QRegularExpression lost(QStringLiteral("The (X11|Wayland) connection"));
            while (!QString::fromUtf8(run->said).contains(lost) &&
                   run->program.waitForReadyRead(5000))
                run->said += run->program.readAllStandardError();
            run->program.terminate();
        } else {
            run->server.terminate();
            run->program.terminate();
        }
    }

    // How each ended, counted: "10 by SIGTERM", "4 by SIGSEGV, 6 with exit code 1".
    QMap<QString, int> ends;
    bool right = true;
    for (const auto &run : all) {
        run->program.waitForFinished(10000);
        run->said += run->program.readAllStandardError();
        const QString end = howItEnded(run->program);
        const bool bySignal = end == QLatin1String("by SIGTERM");
        const bool byLoss = end == QLatin1String("with exit code 1");
        right = right && !run->said.contains("Sanitizer") &&
                (first == QLatin1String("signal")    ? bySignal
                 : first == QLatin1String("display") ? byLoss
                                                     : bySignal || byLoss);
        ++ends[run->said.contains("Sanitizer") ? end + QStringLiteral(" (a sanitizer's report)")
                                               : end];
        run->server.waitForFinished(5000);
    }
    QStringList counted;
    for (auto end = ends.cbegin(); end != ends.cend(); ++end)
        counted << QStringLiteral("%1 %2").arg(end.value()).arg(end.key());
    qInfo("ended %s", qPrintable(counted.join(QStringLiteral(", "))));
    QVERIFY2(right, qPrintable(QStringLiteral("ended ") + counted.join(QStringLiteral(", "))));
}

void EndToEndTest::theDesktopKeepsAwakeWhileCountingAndIsToldOfTheRing()
{
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startPortal());
    QVERIFY(desktop.startLogind());
    QVERIFY(desktop.startNotifications());
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const QString inhibit =
        QStringLiteral("Inhibit x11:%1 4 Идёт отсчёт будильника").arg(window.toULongLong(), 0, 16);

    // Held from «Поехали» to «Стоп».
    startCountdown(window, QStringLiteral("100"));
    QTRY_COMPARE(portalSteps(desktop), QStringList{inhibit});
    clickAt(window, design::Form1::Button2.center());
    QTRY_COMPARE(portalSteps(desktop), (QStringList{inhibit, "Close"}));

    // From «Поехали» to the ring, which the desktop is told of; its «Ok» dismisses the alarm
    // and withdraws the notification, which not every desktop closes itself.
    qint64 took = 0;
    QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    QTRY_COMPARE(portalSteps(desktop), (QStringList{inhibit, "Close", inhibit, "Close"}));
    QTRY_COMPARE(notificationMethods(desktop), QStringList{"Notify"});
    QCOMPARE(desktop.notificationCalls().at(0).second.value(3).toString(), alarmTitle);
    desktop.chooseAction(1, QStringLiteral("ok"));
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QCOMPARE(m_program.state(), QProcess::Running);
    QTRY_COMPARE(notificationMethods(desktop), (QStringList{"Notify", "CloseNotification"}));
    QCOMPARE(desktop.notificationCalls().at(1).second.value(0).toUInt(), 1u);

    // A click on the bubble does the same.
    startCountdown(window, QStringLiteral("0"));
    QVERIFY(!waitForWindow(alarmTitle, 5000).isEmpty());
    QTRY_COMPARE(notificationMethods(desktop).size(), 3);
    desktop.chooseAction(2, QStringLiteral("default"));
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QTRY_COMPARE(notificationMethods(desktop),
                 (QStringList{"Notify", "CloseNotification", "Notify", "CloseNotification"}));
    QCOMPARE(desktop.notificationCalls().at(3).second.value(0).toUInt(), 2u);

    // Dismissed in its window, the alarm withdraws its notification.
    startCountdown(window, QStringLiteral("0"));
    alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    QTRY_COMPARE(notificationMethods(desktop).size(), 5);
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    QTRY_COMPARE(notificationMethods(desktop),
                 (QStringList{"Notify", "CloseNotification", "Notify", "CloseNotification",
                              "Notify", "CloseNotification"}));
    QCOMPARE(desktop.notificationCalls().at(5).second.value(0).toUInt(), 3u);

    // Left from the menu while counting, it lets go before it leaves.
    startCountdown(window, QStringLiteral("100"));
    QTRY_COMPARE(portalSteps(desktop).size(), 9);
    keys(window, {"F10", "Return"});
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitCode(), 0);
    QStringList steps;
    for (int i = 0; i < 5; ++i)
        steps << inhibit << QStringLiteral("Close");
    QCOMPARE(portalSteps(desktop), steps);
    // The portal was there: logind was never asked.
    QCOMPARE(desktop.inhibitors(), QStringList());
}

void EndToEndTest::aPortalThatRefusesOrAnswersLateLeavesItToLogind_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<uint>("response");
    QTest::newRow("refused") << QStringLiteral("inhibit") << 2u;
    QTest::newRow("granted late") << QStringLiteral("never") << 0u;
}

void EndToEndTest::aPortalThatRefusesOrAnswersLateLeavesItToLogind()
{
    QFETCH(QString, answer);
    QFETCH(uint, response);
    const BusesAt restored(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("DBUS_SYSTEM_BUS_ADDRESS"));
    DesktopServices desktop;
    QVERIFY(desktop.up());
    QVERIFY(desktop.startPortal(answer, response));
    QVERIFY(desktop.startLogind());
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    const QString inhibit =
        QStringLiteral("Inhibit x11:%1 4 Идёт отсчёт будильника").arg(window.toULongLong(), 0, 16);

    // Refused, logind is asked at once; unanswered, once the program has given the portal up,
    // five seconds on, which the real program waits in real time. Either way the portal holds
    // nothing the program would close.
    startCountdown(window, QStringLiteral("100"));
    QTRY_COMPARE(portalSteps(desktop), QStringList{inhibit});
    const QStringList held{QStringLiteral("idle Будильник Идёт отсчёт будильника block")};
    QTRY_COMPARE_WITH_TIMEOUT(desktop.inhibitors(), held, 10000);
    QCOMPARE(portalSteps(desktop), QStringList{inhibit});
    // What the portal grants after that is given back at once.
    QStringList steps{inhibit};
    if (answer == QLatin1String("never")) {
        desktop.answerPortal();
        steps << QStringLiteral("Close");
        QTRY_COMPARE(portalSteps(desktop), steps);
    }

    // «Стоп» lets logind go.
    clickAt(window, design::Form1::Button2.center());
    QTRY_VERIFY(desktop.inhibitors().isEmpty());
    keys(window, {"F10", "Return"});
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitCode(), 0);
    QCOMPARE(portalSteps(desktop), steps);
}

void EndToEndTest::withoutTheDesktopsServicesItRingsAndSaysNothing()
{
    const BusesAt nowhere("unix:path=/nonexistent/session", "unix:path=/nonexistent/system");
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    qint64 took = 0;
    const QString alarm = alarmAfterASecond(window, took);
    QVERIFY(!alarm.isEmpty());
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    keys(window, {"F10", "Return"});
    QVERIFY(m_program.waitForFinished(5000));
    QCOMPARE(m_program.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(m_program.readAllStandardError()), QString());
}

void EndToEndTest::aPasteOfAnyLengthHoldsUpNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    QTest::newRow("one character of 30001 code units")
        << u'a' + QString(30000, QChar(0x301)) << true;
    QTest::newRow("40000 zeros and a one") << QString(40000, u'0') + u'1' << false;
}

void EndToEndTest::aPasteOfAnyLengthHoldsUpNothing()
{
    // A countdown of three seconds runs while a long text is pasted into «Часов» and
    // «Поехали» is pressed again.
    QFETCH(QString, text);
    QFETCH(bool, refused);
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    ClipboardHolder clipboard(text);
    QVERIFY(clipboard.owns());
    startCountdown(window, QStringLiteral("3"));
    const ClickMoments started = m_click;
    clickAt(window, design::Form1::Edit1.center());
    keys(window, {"ctrl+a", "ctrl+v"});
    QTRY_COMPARE_WITH_TIMEOUT(clipboard.pastes(), 1, 2000);
    // The user looks at the field before going on.
    QTest::qWait(500);
    // Pressed and released as a user does, a moment apart: the field that loses the focus to
    // the button is repainted meanwhile.
    const ClickMoments pressed = clickAt(window, design::Form1::Button1.center(), 150);
    if (!refused) {
        // Read whole, the text is an hour: the new countdown neither fails nor rings.
        QTest::qWait(int(started.to + 4000 - monotonicMs()));
        QVERIFY(waitForWindow(mainTitle, 0, window).isEmpty());
        QVERIFY(waitForWindow(alarmTitle, 0).isEmpty());
        return;
    }
    // The error box comes at once, and the running countdown rings on time over it: its window
    // is found as soon after the due moment as a second's alarm is. Quoting the whole text, the
    // box came 2.9 s after the click; bounded, it comes in a few milliseconds on an idle
    // machine, and within a second however busy the machine, which still repaints the field
    // that loses the focus, a tenth of a second's work for Qt with this text in it.
    HoldUps holdUps;
    const QString box = waitForWindow(mainTitle, 5000, window);
    QVERIFY(!box.isEmpty());
    const QList<double> mapped = clipboard.mappedSince(pressed.from);
    QVERIFY(!mapped.isEmpty());
    QVERIFY2(mapped[0] - pressed.to <= 1000,
             qPrintable(QStringLiteral("the box came %1 ms after the click")
                            .arg(mapped[0] - pressed.to, 0, 'f', 1)));
    const QString alarm = waitForWindow(alarmTitle, 5000);
    const double found = monotonicMs();
    QVERIFY(!alarm.isEmpty());
    const double late = found - (started.from + 3000);
    const double heldUp = holdUps.longestBetween(started.from + 3000, found);
    QVERIFY2(late >= 0 && late <= 250 + heldUp,
             qPrintable(QStringLiteral("the alarm window was found %1 ms after the ring was due, "
                                       "while a thread beside it was held up for %2 ms at most")
                            .arg(late, 0, 'f', 1)
                            .arg(heldUp, 0, 'f', 1)));
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
}

void EndToEndTest::aRingDueWhileTheWindowIsBusySoundsOnTime()
{
    QVERIFY(m_server.start());
    const QString window = startProgram();
    QVERIFY(!window.isEmpty());
    Recorder recorder;
    QVERIFY(recorder.start());
    const std::vector<double> clicks = m_server.writeClicks(4);
    QCOMPARE(clicks.size(), 4u);
    // A countdown of three seconds runs while «Минут» is given one character of 30,001 code
    // units, which the user then moves through: each key repaints the field, a tenth of a
    // second's work for Qt with this text in it, so that the window's thread is rarely free
    // when the ring is due.
    startCountdown(window, QStringLiteral("3"));
    const ClickMoments started = m_click;
    ClipboardHolder clipboard(u'a' + QString(30000, QChar(0x301)));
    QVERIFY(clipboard.owns());
    clickAt(window, design::Form1::Edit2.center());
    keys(window, {"ctrl+a", "ctrl+v"});
    QTRY_COMPARE_WITH_TIMEOUT(clipboard.pastes(), 1, 2000);
    // The keys go from a process of their own, so that this test reads the recording as it
    // comes meanwhile, which places its frames on the clock.
    xdotool({"windowfocus", "--sync", window});
    QStringList typed{"key", "--delay", "25"};
    for (double at = monotonicMs(); at < started.to + 3500; at += 50)
        typed << QStringLiteral("Home") << QStringLiteral("End");
    HoldUps holdUps;
    QProcess typing;
    typing.start(QStringLiteral("xdotool"), typed);
    QVERIFY(typing.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(typing.state(), QProcess::NotRunning, 20000);
    QCOMPARE(typing.exitCode(), 0);
    const QString alarm = waitForWindow(alarmTitle, 5000);
    QVERIFY(!alarm.isEmpty());
    keys(alarm, {"Return"});
    QTRY_VERIFY(waitForWindow(alarmTitle, 0).isEmpty());
    const Samples recording = recorder.stop(300);
    // The ring sounds once, from its due moment, as a ring does on an idle window.
    const auto ring = starts(recording, expected(QStringLiteral("Gzvuk"), 5000, 5000));
    QCOMPARE(ring.size(), 1u);
    const std::vector<qint64> heard = onsets(recording);
    QVERIFY2(heard.size() > clicks.size(), qPrintable(QString::number(heard.size())));
    const QString late =
        whenSounded("the ring", recorder, heard, clicks, ring[0], started, 3000, holdUps);
    QVERIFY2(late.isEmpty(), qPrintable(late));
}

void EndToEndTest::cleanup()
{
    if (QTest::currentTestFailed())
        tellWhatWasSeen();
    // It ends at once on SIGTERM; one that does not is killed and waited for, so that the next
    // test can start it again.
    bool ended = true;
    QString state;
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        ended = m_program.waitForFinished(5000);
        if (!ended) {
            state = whatItDoes(m_program);
            m_program.kill();
            m_program.waitForFinished();
        }
    }
    m_server.stop();
    QVERIFY2(ended, qPrintable("the program did not end on SIGTERM: it " + state));
}

void EndToEndTest::tellWhatWasSeen()
{
    QString place = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *row = QTest::currentDataTag())
        place += u'/' + QString::fromUtf8(row).replace(u'/', u'_');
    const QString test = QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                         (qEnvironmentVariableIsEmpty("BUDILNIK_WINDOW_MANAGER")
                              ? QString()
                              : u'_' + qEnvironmentVariable("BUDILNIK_WINDOW_MANAGER"));
    const QString dir = QDir::current().filePath(QStringLiteral("evidence/%1/%2").arg(test, place));
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString screen = dir + QStringLiteral("/screen.png");
    const bool shot = screenNow().save(screen);
    const QByteArray said = m_program.readAllStandardError();
    QFile saidFile(dir + QStringLiteral("/stderr.txt"));
    if (saidFile.open(QIODevice::WriteOnly))
        saidFile.write(said);
    const QList<QByteArray> lines = said.trimmed().split('\n');
    const QByteArray last = lines.mid(std::max<qsizetype>(0, lines.size() - 10)).join('\n');
    qWarning("the program %s; the last it said: %s\n%s %s", qPrintable(whatItDoes(m_program)),
             last.isEmpty() ? "nothing" : last.constData(),
             shot ? "the screen is in" : "no screen could be read; what it said is in",
             qPrintable(shot ? screen : dir));
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
