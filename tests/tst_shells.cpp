// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Design.h"
#include "support/DesktopServices.h"
#include "support/SoundServer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

#include <dlfcn.h>
#include <fcntl.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The built program under the desktop shells its users run, headless: GNOME Shell and KWin
// with Plasma's shell, each on Wayland with the program there natively and through Xwayland,
// and the tiling compositor sway. Each shell has a runtime directory and buses of the test's
// own, GNOME Shell and KWin a sound server too, and the whole test runs in mount and network
// namespaces of its own, with /tmp its own, so that no display or socket is shared with
// anything else. The program is driven by the shell's own input, and what the user would see
// is asked of the shell.
namespace
{

const QString mainTitle = QStringLiteral("Будильник");
const QString alarmTitle = QStringLiteral("Время пришло!");
const QString otherTitle = QStringLiteral("Другое окно");
// The main window's client area below its menu bar, and the alarm window's client area.
constexpr QSize mainClient = design::Form1::client;
constexpr QSize alarmClient = design::Form2::client;

// A window as the shell holds it.
struct Window {
    QString title;
    bool minimized = false;
    bool focused = false;
    // Drawn on the screen: neither minimised itself nor transient for a minimised window.
    bool shown = false;
    // The client area with any decoration the client draws itself.
    QRect rect;
    // Its place in the shell's stacking order: a window lies above those of lower levels.
    int level = 0;
};

// The alarm window is seen: shown, and either given the focus or, where the shell keeps the
// focus where it was (mutter on Wayland may), clear of the window that has it.
bool alarmSeen(const QList<Window> &windows)
{
    const auto alarm = std::find_if(windows.begin(), windows.end(),
                                    [](const Window &w) { return w.title == alarmTitle; });
    if (alarm == windows.end() || !alarm->shown)
        return false;
    return alarm->focused || std::none_of(windows.begin(), windows.end(), [&](const Window &w) {
               return w.focused && w.rect.intersects(alarm->rect);
           });
}

// The width of the widest run of dark ink along a band of a picture, each run's gaps no wider
// than the space between a caption's words in a large title font; title bars keep their icons
// and buttons 15 pixels or more clear of the caption.
int widestInk(const QImage &picture, const QRect &band)
{
    int widest = 0;
    int start = -1;
    int last = -1;
    for (int x = band.left(); x <= band.right(); ++x) {
        bool ink = false;
        for (int y = band.top(); y <= band.bottom() && !ink; ++y)
            ink = picture.valid(x, y) && qGray(picture.pixel(x, y)) < 110;
        if (!ink)
            continue;
        if (last < 0 || x - last > 12)
            start = x;
        last = x;
        widest = std::max(widest, last - start + 1);
    }
    return widest;
}

QString describe(const QList<Window> &windows)
{
    QStringList text;
    for (const Window &w : windows)
        text << QStringLiteral("«%1»%2%3%4 %5,%6 %7×%8 level %9")
                    .arg(w.title, w.minimized ? " minimised" : "", w.focused ? " focused" : "",
                         w.shown ? " shown" : " not shown")
                    .arg(w.rect.x())
                    .arg(w.rect.y())
                    .arg(w.rect.width())
                    .arg(w.rect.height())
                    .arg(w.level);
    return text.join(QStringLiteral("; "));
}

// The desktop's notification of the ring, as the shell shows it.
struct Notice {
    // Where the shell tells it.
    QString summary;
    bool critical = false;
    // Where its action button with that label is on the screen.
    QRect action;
};

// What a shell offers the test.
class Shell
{
public:
    virtual ~Shell() = default;
    // Starts the shell with the environment given and waits until it takes input.
    virtual bool start(const QProcessEnvironment &environment, const QString &log) = 0;
    // The Wayland socket and the X display its clients connect to.
    virtual QString waylandDisplay() const = 0;
    virtual QString xDisplay() = 0;
    virtual QString xAuthority() = 0;
    // The desktop portal's back ends for this desktop, in the order they are started.
    virtual QStringList portalBackEnds() const = 0;
    // Starts what else the desktop shows notifications with, once the shell is up.
    virtual bool startDesktop(const QProcessEnvironment &environment) = 0;
    virtual QList<Window> windows() = 0;
    virtual void minimize(const QString &title) = 0;
    virtual void activate(const QString &title) = 0;
    // The banner on the screen, or none.
    virtual std::optional<Notice> notice(const QString &action) = 0;
    virtual void key(const QString &name) = 0;
    virtual void click(QPoint at) = 0;
    virtual bool screenshot(const QString &file) = 0;
    virtual void stop() = 0;

    // Types text and keys: a name in braces is a key ("{BackSpace}").
    void type(const QString &keys)
    {
        static const QRegularExpression part(QStringLiteral("\\{([^}]+)\\}|(.)"));
        for (auto m = part.globalMatch(keys); m.hasNext();) {
            const auto found = m.next();
            key(found.captured(1).isEmpty() ? found.captured(2) : found.captured(1));
        }
    }
    std::optional<Window> window(const QString &title)
    {
        for (const Window &w : windows())
            if (w.title == title)
                return w;
        return std::nullopt;
    }
};

// Keys by name as X keysyms: a character, or one of these.
uint keysym(const QString &name)
{
    static const QHash<QString, uint> named{{"BackSpace", 0xff08},
                                            {"Tab", 0xff09},
                                            {"Return", 0xff0d},
                                            {"Right", 0xff53},
                                            {"F10", 0xffc7}};
    return named.value(name, name.at(0).unicode());
}

// GNOME Shell with mutter as the Wayland compositor, headless on a virtual monitor. Asked
// through its Eval method, which a small extension of the test's own opens; driven through
// mutter's remote desktop interface.
class GnomeShell : public Shell
{
public:
    explicit GnomeShell(const QString &home) : m_home(home) {}
    ~GnomeShell() override { stop(); }

    bool start(const QProcessEnvironment &environment, const QString &log) override
    {
        if (!installExtension())
            return false;
        m_bus = QDBusConnection::connectToBus(environment.value("DBUS_SESSION_BUS_ADDRESS"),
                                              QStringLiteral("gnome"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        m_process.start(QStringLiteral("gnome-shell"),
                        {"--wayland", "--headless", "--virtual-monitor", "1280x800",
                         "--wayland-display", "wayland-shell"});
        if (!m_process.waitForStarted())
            return false;
        // Started up, with the overview it opens in hidden: it took the first keys otherwise.
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            if (eval("Main.layoutManager._startingUp || Main.overview.visible || "
                     "Main.overview.animationInProgress") == "false")
                break;
            eval("Main.overview.hide()");
            QTest::qWait(100);
        }
        if (eval("Main.overview.visible") != "false") {
            qWarning("the shell %s", m_process.state() == QProcess::Running
                                         ? "did not start up"
                                         : qPrintable("ended: " + m_process.errorString()));
            return false;
        }
        // Notifications of the session itself ("logged in as a privileged user") are not the
        // program's.
        eval("Main.messageTray.getSources().forEach(s => s.destroy())");
        return startInput();
    }
    QString waylandDisplay() const override { return QStringLiteral("wayland-shell"); }
    QString xDisplay() override { return unquoted(eval("imports.gi.GLib.getenv('DISPLAY')")); }
    QString xAuthority() override { return unquoted(eval("imports.gi.GLib.getenv('XAUTHORITY')")); }
    QStringList portalBackEnds() const override
    {
        return {"/usr/libexec/xdg-desktop-portal-gnome", "/usr/libexec/xdg-desktop-portal-gtk"};
    }
    bool startDesktop(const QProcessEnvironment &environment) override
    {
        // The shell shows what its helper hands on to it, with the sender's process.
        m_notifications.setProcessEnvironment(environment);
        m_notifications.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_notifications.start(QStringLiteral("gjs"),
                              {"/usr/share/gnome-shell/org.gnome.Shell.Notifications"});
        return m_notifications.waitForStarted();
    }
    QList<Window> windows() override
    {
        const QString list =
            eval("const all = global.get_window_actors().map(a => a.meta_window);"
                 " const stacked = global.display.sort_windows_by_stacking(all);"
                 " JSON.stringify(all.map(w => {"
                 " const r = w.frame_rect_to_client_rect(w.get_frame_rect());"
                 " return [w.title, w.minimized, w.has_focus(), w.showing_on_its_workspace(),"
                 " r.x, r.y, r.width, r.height, stacked.indexOf(w)]; }))");
        QList<Window> found;
        for (const QJsonValue &v : QJsonDocument::fromJson(unquoted(list).toUtf8()).array()) {
            const QJsonArray w = v.toArray();
            found.append({w[0].toString(), w[1].toBool(), w[2].toBool(), w[3].toBool(),
                          QRect(w[4].toInt(), w[5].toInt(), w[6].toInt(), w[7].toInt()),
                          w[8].toInt()});
        }
        return found;
    }
    void minimize(const QString &title) override
    {
        eval(QStringLiteral("global.get_window_actors().map(a => a.meta_window)"
                            ".find(w => w.title == '%1').minimize()")
                 .arg(title));
    }
    void activate(const QString &title) override
    {
        eval(QStringLiteral("global.get_window_actors().map(a => a.meta_window)"
                            ".find(w => w.title == '%1').activate(global.get_current_time())")
                 .arg(title));
    }
    std::optional<Notice> notice(const QString &action) override
    {
        const QString banner = unquoted(
            eval(QStringLiteral(
                     "const b = Main.messageTray._banner; JSON.stringify(b ? [b.notification.title,"
                     " b.notification.urgency == imports.ui.messageTray.Urgency.CRITICAL,"
                     " b._buttonBox.get_children().filter(c => c.label == '%1').map(c =>"
                     " [...c.get_transformed_position(), ...c.get_transformed_size()])] : null)")
                     .arg(action)));
        const QJsonArray b = QJsonDocument::fromJson(banner.toUtf8()).array();
        if (b.isEmpty())
            return std::nullopt;
        const QJsonArray button = b[2].toArray().at(0).toArray();
        return Notice{
            b[0].toString(), b[1].toBool(),
            QRect(button[0].toInt(), button[1].toInt(), button[2].toInt(), button[3].toInt())};
    }
    void key(const QString &name) override
    {
        input("NotifyKeyboardKeysym", {keysym(name), true});
        input("NotifyKeyboardKeysym", {keysym(name), false});
        QTest::qWait(20);
    }
    void click(QPoint at) override
    {
        // The pointer moves by the distance to the point: an absolute motion would need a
        // screen cast of the monitor.
        const QJsonArray pointer =
            QJsonDocument::fromJson(unquoted(eval("JSON.stringify(global.get_pointer())")).toUtf8())
                .array();
        input("NotifyPointerMotionRelative",
              {double(at.x() - pointer[0].toInt()), double(at.y() - pointer[1].toInt())});
        // A window takes a click only a moment after the pointer came into it.
        QTest::qWait(300);
        input("NotifyPointerButton", {0x110, true});
        input("NotifyPointerButton", {0x110, false});
        QTest::qWait(100);
    }
    bool screenshot(const QString &file) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
            "org.gnome.Shell.Screenshot", "Screenshot");
        call << false << false << file;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }
    void stop() override
    {
        for (QProcess *p : {&m_notifications, &m_process}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("gnome"));
    }

private:
    static QString unquoted(QString json)
    {
        // Eval hands back the text of a string as JavaScript writes it.
        return QJsonDocument::fromJson("[" + json.toUtf8() + "]").array().at(0).toString();
    }
    QString eval(const QString &script)
    {
        QDBusMessage call = QDBusMessage::createMethodCall("org.gnome.Shell", "/org/gnome/Shell",
                                                           "org.gnome.Shell", "Eval");
        call << script;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        const QVariantList answer = reply.arguments();
        return answer.value(0).toBool() ? answer.value(1).toString() : QString();
    }
    bool installExtension()
    {
        const QString uuid = QStringLiteral("budilnik-test@budilnik.org");
        const QString dir = m_home + "/.local/share/gnome-shell/extensions/" + uuid;
        const QString settings = m_home + "/.config/glib-2.0/settings";
        if (!QDir().mkpath(dir) || !QDir().mkpath(settings))
            return false;
        const auto write = [](const QString &name, const QByteArray &text) {
            QFile file(name);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        return write(dir + "/metadata.json",
                     "{\"uuid\": \"" + uuid.toUtf8() +
                         "\", \"name\": \"Budilnik test\", \"description\": \"Lets the test "
                         "ask the shell\", \"shell-version\": [\"43\"]}\n") &&
               write(dir + "/extension.js",
                     "function init() {\n"
                     "    return {\n"
                     "        enable() { global.context.unsafe_mode = true; },\n"
                     "        disable() {},\n"
                     "    };\n"
                     "}\n") &&
               // No hot corner: a pointer that passes it opens the overview.
               write(settings + "/keyfile",
                     "[org/gnome/shell]\nenabled-extensions=['" + uuid.toUtf8() +
                         "']\n[org/gnome/desktop/interface]\nenable-hot-corners=false\n");
    }
    bool startInput()
    {
        QDBusMessage create = QDBusMessage::createMethodCall(
            "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
            "org.gnome.Mutter.RemoteDesktop", "CreateSession");
        const QDBusMessage session = m_bus.call(create, QDBus::Block, 5000);
        if (session.type() != QDBusMessage::ReplyMessage)
            return false;
        m_input = session.arguments().value(0).value<QDBusObjectPath>().path();
        // Mutter drops the first key the session's keyboard sends, whatever has the focus: a
        // Shift, pressed and released, is that key.
        return input("Start", {}) && input("NotifyKeyboardKeysym", {0xffe1u, true}) &&
               input("NotifyKeyboardKeysym", {0xffe1u, false});
    }
    bool input(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.gnome.Mutter.RemoteDesktop", m_input,
                                           "org.gnome.Mutter.RemoteDesktop.Session", method);
        call.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QString m_home;
    QProcess m_process;
    QProcess m_notifications;
    QDBusConnection m_bus{QString()};
    QString m_input;
};

// The few calls of libwayland-client the fake input needs, loaded when first used.
struct Wayland {
    struct Message {
        const char *name;
        const char *signature;
        const void **types;
    };
    struct Interface {
        const char *name;
        int version;
        int methodCount;
        const Message *methods;
        int eventCount;
        const Message *events;
    };
    using Proxy = void;
    void *(*connect)(const char *) = nullptr;
    void (*disconnect)(void *) = nullptr;
    int (*roundtrip)(void *) = nullptr;
    Proxy *(*constructor)(Proxy *, uint32_t, const Interface *, ...) = nullptr;
    Proxy *(*constructorVersioned)(Proxy *, uint32_t, const Interface *, uint32_t, ...) = nullptr;
    void (*marshal)(Proxy *, uint32_t, ...) = nullptr;
    int (*addListener)(Proxy *, void (**)(), void *) = nullptr;
    const Interface *registry = nullptr;

    bool load()
    {
        void *library = dlopen("libwayland-client.so.0", RTLD_NOW);
        if (!library)
            return false;
        const auto symbol = [&](auto &function, const char *name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        return symbol(connect, "wl_display_connect") &&
               symbol(disconnect, "wl_display_disconnect") &&
               symbol(roundtrip, "wl_display_roundtrip") &&
               symbol(constructor, "wl_proxy_marshal_constructor") &&
               symbol(constructorVersioned, "wl_proxy_marshal_constructor_versioned") &&
               symbol(marshal, "wl_proxy_marshal") &&
               symbol(addListener, "wl_proxy_add_listener") &&
               symbol(registry, "wl_registry_interface");
    }
};

// KWin's fake input protocol, org_kde_kwin_fake_input, version 4: its requests in order.
const void *noTypes[3] = {};
const Wayland::Message fakeInputRequests[] = {
    {"authenticate", "ss", noTypes}, {"pointer_motion", "ff", noTypes},
    {"button", "uu", noTypes},       {"axis", "uf", noTypes},
    {"touch_down", "2uff", noTypes}, {"touch_motion", "2uff", noTypes},
    {"touch_up", "2u", noTypes},     {"touch_cancel", "2", noTypes},
    {"touch_frame", "2", noTypes},   {"pointer_motion_absolute", "3ff", noTypes},
    {"keyboard_key", "4uu", noTypes}};
const Wayland::Interface fakeInput{"org_kde_kwin_fake_input", 4, 11, fakeInputRequests, 0, nullptr};
enum FakeInputRequest : uint32_t {
    authenticate = 0,
    button = 2,
    pointerAbsolute = 9,
    keyboardKey = 10
};

// Keys by name as the kernel's key codes: a digit, or one of these.
uint keycode(const QString &name)
{
    static const QHash<QString, uint> named{{"BackSpace", 14}, {"Tab", 15}, {"Return", 28},
                                            {" ", 57},         {"F10", 68}, {"Right", 106}};
    if (named.contains(name))
        return named.value(name);
    const int digit = name.at(0).digitValue();
    return digit == 0 ? 11 : 1 + digit;
}

// KWin as the Wayland compositor on a virtual output, with Plasma's shell for its panel and
// notifications. Asked through KWin's scripts, whose output comes in KWin's log; driven
// through its fake input protocol, which it grants to this test by the test's desktop entry.
class KWinShell : public Shell
{
public:
    explicit KWinShell(const QString &home) : m_home(home) {}
    ~KWinShell() override { stop(); }

    bool start(const QProcessEnvironment &environment, const QString &log) override
    {
        m_log = log;
        m_bus = QDBusConnection::connectToBus(environment.value("DBUS_SESSION_BUS_ADDRESS"),
                                              QStringLiteral("kwin"));
        // The test's desktop entry asks for the fake input, in the service cache KWin reads.
        const QString applications = m_home + "/.local/share/applications";
        QDir().mkpath(applications);
        QFile entry(applications + "/org.budilnik.ShellsTest.desktop");
        if (!entry.open(QIODevice::WriteOnly))
            return false;
        entry.write("[Desktop Entry]\nType=Application\nName=Shells test\nNoDisplay=true\nExec=" +
                    QCoreApplication::applicationFilePath().toUtf8() +
                    "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
        entry.close();
        QProcess cache;
        cache.setProcessEnvironment(environment);
        cache.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cache.start(QStringLiteral("kbuildsycoca5"), {"--noincremental"});
        if (!cache.waitForFinished(30000) || cache.exitCode() != 0)
            return false;
        // The installed binary carries a file capability that a bounding set without it makes
        // it refuse to start with; a copy carries none.
        const QString kwin = m_home + "/kwin_wayland";
        if (!QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), kwin))
            return false;
        QProcessEnvironment own = environment;
        own.insert("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1");
        m_process.setProcessEnvironment(own);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        const QStringList before = xDisplays();
        m_process.start(kwin, {"--virtual", "--width", "1280", "--height", "800", "--socket",
                               "wayland-shell", "--xwayland", "--no-lockscreen"});
        const QString socket = environment.value("XDG_RUNTIME_DIR") + "/wayland-shell";
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 20000 && m_process.state() != QProcess::NotRunning &&
               (!QFile::exists(socket) || xDisplays() == before))
            QTest::qWait(50);
        const QStringList after = xDisplays();
        for (const QString &d : after)
            if (!before.contains(d))
                m_display = u':' + d.mid(1);
        m_authority = QDir(environment.value("XDG_RUNTIME_DIR"))
                          .entryInfoList({"xauth_*"}, QDir::Files | QDir::Hidden)
                          .value(0)
                          .filePath();
        return QFile::exists(socket) && !m_display.isEmpty() && startInput(socket);
    }
    QString waylandDisplay() const override { return QStringLiteral("wayland-shell"); }
    QString xDisplay() override { return m_display; }
    QString xAuthority() override { return m_authority; }
    QStringList portalBackEnds() const override
    {
        return {"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"};
    }
    bool startDesktop(const QProcessEnvironment &environment) override
    {
        QProcessEnvironment own = environment;
        own.insert("QT_QPA_PLATFORM", "wayland");
        for (QProcess *p : {&m_activities, &m_plasma}) {
            p->setProcessEnvironment(own);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->setStandardOutputFile(m_log + (p == &m_plasma ? ".plasma" : ".activities"));
        }
        // Plasma's shell does not load without the activity manager.
        m_activities.start(QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"),
                           {});
        m_plasma.start(QStringLiteral("plasmashell"), {"--no-respawn"});
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 20000 && m_plasma.state() != QProcess::NotRunning) {
            if (m_bus.interface()->isServiceRegistered("org.freedesktop.Notifications"))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    QList<Window> windows() override
    {
        QList<Window> found;
        // The client area: Wayland windows have none apart from their buffer.
        const QString list =
            script("JSON.stringify(workspace.clientList().map(c => {"
                   " const g = c.clientGeometry || c.bufferGeometry;"
                   " return [c.caption, c.minimized, c.active, g.x, g.y, g.width, g.height,"
                   " c.criticalNotification, c.stackingOrder]; }))");
        m_popups.clear();
        for (const QJsonValue &v : QJsonDocument::fromJson(list.toUtf8()).array()) {
            const QJsonArray w = v.toArray();
            const QRect rect(w[3].toInt(), w[4].toInt(), w[5].toInt(), w[6].toInt());
            if (w[7].toBool())
                m_popups.append(rect);
            else
                found.append({w[0].toString(), w[1].toBool(), w[2].toBool(), !w[1].toBool(), rect,
                              w[8].toInt()});
        }
        return found;
    }
    void minimize(const QString &title) override
    {
        script(QStringLiteral("workspace.clientList().filter(c => c.caption == '%1')"
                              ".forEach(c => c.minimized = true)")
                   .arg(title));
    }
    void activate(const QString &title) override
    {
        script(QStringLiteral("workspace.clientList().filter(c => c.caption == '%1')"
                              ".forEach(c => workspace.activeClient = c)")
                   .arg(title));
    }
    std::optional<Notice> notice(const QString &) override
    {
        windows();
        if (m_popups.size() != 1)
            return std::nullopt;
        // Plasma's popup shows the one action as a button at its bottom right corner.
        const QRect popup = m_popups.first();
        return Notice{QString(), true, QRect(popup.right() - 34, popup.bottom() - 32, 30, 28)};
    }
    void key(const QString &name) override
    {
        request(keyboardKey, keycode(name), 1u);
        request(keyboardKey, keycode(name), 0u);
        QTest::qWait(20);
    }
    void click(QPoint at) override
    {
        request(pointerAbsolute, at.x() * 256, at.y() * 256);
        // A window takes a click only a moment after the pointer came into it.
        QTest::qWait(300);
        request(button, 0x110u, 1u);
        request(button, 0x110u, 0u);
        QTest::qWait(100);
    }
    bool screenshot(const QString &file) override
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return false;
        QDBusMessage reply;
        {
            // The image comes down the pipe, which ends once no copy of its end is left here.
            QDBusMessage call =
                QDBusMessage::createMethodCall("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                               "org.kde.KWin.ScreenShot2", "CaptureWorkspace");
            call << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(pipe[1]));
            ::close(pipe[1]);
            reply = m_bus.call(call, QDBus::Block, 10000);
        }
        QByteArray data;
        char buffer[65536];
        for (ssize_t n; reply.type() == QDBusMessage::ReplyMessage &&
                        (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            data.append(buffer, n);
        ::close(pipe[0]);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        const int width = results.value("width").toInt();
        const int height = results.value("height").toInt();
        const int stride = results.value("stride").toInt();
        if (data.size() < qsizetype(stride) * height)
            return false;
        const QImage image(reinterpret_cast<const uchar *>(data.constData()), width, height, stride,
                           QImage::Format(results.value("format").toInt()));
        return image.copy().save(file);
    }
    void stop() override
    {
        for (QProcess *p : {&m_plasma, &m_activities, &m_process}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
        if (m_connection && m_wayland.disconnect)
            m_wayland.disconnect(m_connection);
        m_connection = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("kwin"));
    }

private:
    static QStringList xDisplays()
    {
        return QDir(QStringLiteral("/tmp/.X11-unix")).entryList(QDir::System);
    }
    // Runs a script in KWin and returns what its expression gave, as KWin's log has it.
    QString script(const QString &expression)
    {
        const QString marker = QStringLiteral("budilnik-%1").arg(++m_scripts);
        const QString file = m_home + u'/' + marker + QStringLiteral(".js");
        QFile code(file);
        if (!code.open(QIODevice::WriteOnly))
            return {};
        code.write(QStringLiteral("print('%1 ' + (%2));\n").arg(marker, expression).toUtf8());
        code.close();
        const auto scripting = [&](const QString &method, const QVariantList &arguments) {
            QDBusMessage call = QDBusMessage::createMethodCall("org.kde.KWin", "/Scripting",
                                                               "org.kde.kwin.Scripting", method);
            call.setArguments(arguments);
            return m_bus.call(call, QDBus::Block, 5000);
        };
        scripting("loadScript", {file, marker});
        scripting("start", {});
        QString said;
        for (int i = 0; i < 100 && said.isEmpty(); ++i) {
            QFile log(m_log);
            log.open(QIODevice::ReadOnly);
            const QString text = QString::fromUtf8(log.readAll());
            const qsizetype at = text.lastIndexOf(marker + u' ');
            if (at >= 0)
                said = text.mid(at + marker.size() + 1).section(u'\n', 0, 0);
            else
                QTest::qWait(20);
        }
        scripting("unloadScript", {marker});
        return said;
    }
    bool startInput(const QString &socket)
    {
        if (!m_wayland.load() || !(m_connection = m_wayland.connect(qPrintable(socket))))
            return false;
        // wl_display.get_registry, then the fake input bound from it where announced.
        Wayland::Proxy *registry =
            m_wayland.constructor(m_connection, 1, m_wayland.registry, nullptr);
        static void (*listener[2])() = {
            reinterpret_cast<void (*)()>(+[](void *data, Wayland::Proxy *registry, uint32_t name,
                                             const char *interface, uint32_t) {
                auto *self = static_cast<KWinShell *>(data);
                if (qstrcmp(interface, fakeInput.name) == 0)
                    self->m_fakeInput = self->m_wayland.constructorVersioned(
                        registry, 0, &fakeInput, 4, name, fakeInput.name, 4u, nullptr);
            }),
            reinterpret_cast<void (*)()>(+[](void *, Wayland::Proxy *, uint32_t) {})};
        m_wayland.addListener(registry, listener, this);
        m_wayland.roundtrip(m_connection);
        if (!m_fakeInput)
            return false;
        m_wayland.marshal(m_fakeInput, authenticate, "Budilnik test", "drives the program");
        return m_wayland.roundtrip(m_connection) >= 0;
    }
    template <typename... Arguments> void request(uint32_t opcode, Arguments... arguments)
    {
        m_wayland.marshal(m_fakeInput, opcode, arguments...);
        m_wayland.roundtrip(m_connection);
    }

    QString m_home;
    QString m_log;
    QProcess m_process;
    QProcess m_activities;
    QProcess m_plasma;
    QDBusConnection m_bus{QString()};
    QString m_display;
    QString m_authority;
    int m_scripts = 0;
    QList<QRect> m_popups;
    Wayland m_wayland;
    void *m_connection = nullptr;
    Wayland::Proxy *m_fakeInput = nullptr;
};

// What the program asked the desktop portal's inhibitor and the notification daemon, and
// what they answered, read from the session bus: the portal's "Inhibit <flags> <reason>",
// "Handle", "Response <code>", "Close", and the daemon's "Notify <summary>", "Id",
// "ActivationToken", "ActionInvoked <key>", "CloseNotification", "NotificationClosed".
class BusLog
{
public:
    bool start(const QString &address)
    {
        m_address = address;
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {"--address", address, "interface='org.freedesktop.portal.Inhibit'",
                         "interface='org.freedesktop.portal.Request'",
                         "interface='org.freedesktop.Notifications'", "type='method_return'"});
        return m_monitor.waitForStarted() && m_monitor.waitForReadyRead(5000);
    }
    ~BusLog()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("log"));
        m_monitor.terminate();
        m_monitor.waitForFinished(3000);
    }
    QStringList portal() { return steps({"Inhibit", "Handle", "Response", "Close"}); }
    QStringList notifications()
    {
        return steps({"Notify", "Id", "ActivationToken", "ActionInvoked", "CloseNotification",
                      "NotificationClosed"});
    }

private:
    QStringList steps(const QStringList &kinds)
    {
        m_text += QString::fromUtf8(m_monitor.readAllStandardOutput());
        QStringList found;
        // The calls whose answers are looked for, by serial: what each answer is a step of.
        QHash<QString, QString> asked;
        // The program, which asks the portal first, and the notification daemon, whose signals
        // are those the program hears: a daemon may hand the calls on to another over the same
        // bus, which signals too.
        QString program;
        const QString daemon = QDBusConnection::connectToBus(m_address, QStringLiteral("log"))
                                   .interface()
                                   ->serviceOwner(QStringLiteral("org.freedesktop.Notifications"));
        static const QRegularExpression sender(QStringLiteral(" sender=(\\S+)"));
        static const QRegularExpression member(QStringLiteral(" member=(\\w+)"));
        static const QRegularExpression serial(QStringLiteral(" serial=(\\d+)"));
        static const QRegularExpression reply(QStringLiteral(" reply_serial=(\\d+)"));
        static const QRegularExpression uint32(QStringLiteral("uint32 (\\d+)"));
        static const QRegularExpression string(QStringLiteral("string \"([^\"]*)\""));
        static const QRegularExpression reason(
            QStringLiteral("string \"reason\"\\s+variant\\s+string \"([^\"]*)\""));
        const auto strings = [](const QString &m) {
            QStringList all;
            for (auto i = string.globalMatch(m); i.hasNext();)
                all << i.next().captured(1);
            return all;
        };
        for (const QString &m :
             m_text.split(QRegularExpression(QStringLiteral("\n(?=\\S)")), Qt::SkipEmptyParts)) {
            const QString name = member.match(m).captured(1);
            const QString from = sender.match(m).captured(1);
            if (program.isEmpty() && name == QLatin1String("Inhibit"))
                program = from;
            const bool call = m.startsWith(QLatin1String("method call"));
            if ((call && from != program) || (m.startsWith(QLatin1String("signal")) &&
                                              name != QLatin1String("Response") && from != daemon))
                continue;
            QString step;
            if (m.startsWith(QLatin1String("method return"))) {
                const QString of = asked.take(reply.match(m).captured(1));
                if (of == QLatin1String("Inhibit") &&
                    m.contains(
                        QLatin1String("object path \"/org/freedesktop/portal/desktop/request/")))
                    step = QStringLiteral("Handle");
                else if (of == QLatin1String("Notify") && uint32.match(m).hasMatch())
                    step = QStringLiteral("Id");
            } else if (name == QLatin1String("Inhibit")) {
                asked.insert(serial.match(m).captured(1), name);
                step = QStringLiteral("Inhibit %1 %2")
                           .arg(uint32.match(m).captured(1), reason.match(m).captured(1));
            } else if (name == QLatin1String("Notify")) {
                asked.insert(serial.match(m).captured(1), name);
                step = QStringLiteral("Notify ") + strings(m).value(2);
            } else if (name == QLatin1String("Response")) {
                step = QStringLiteral("Response ") + uint32.match(m).captured(1);
            } else if (name == QLatin1String("ActionInvoked")) {
                step = QStringLiteral("ActionInvoked ") + strings(m).value(0);
            } else if (name == QLatin1String("Close") || name == QLatin1String("ActivationToken") ||
                       name == QLatin1String("CloseNotification") ||
                       name == QLatin1String("NotificationClosed")) {
                step = name;
            }
            if (!step.isEmpty() && kinds.contains(step.section(u' ', 0, 0)))
                found << step;
        }
        return found;
    }

    QString m_address;
    QProcess m_monitor;
    QString m_text;
};

} // namespace

class ShellsTest : public QObject
{
    Q_OBJECT
private slots:
    void alarmUnderTheShell_data();
    void alarmUnderTheShell();
    void alarmFloatsUnderSway();

private:
    bool wait(const std::function<bool()> &until, int msecs = 5000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!until()) {
            if (elapsed.elapsed() > msecs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }
};

void ShellsTest::alarmUnderTheShell_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("platform");
    // The portal's answer to the inhibitor: GNOME's refuses it where no session manager runs
    // behind it, as here; Plasma's grants it.
    QTest::addColumn<QString>("response");
    // Whether the alarm window always takes the focus from another program's window: mutter
    // on Wayland sometimes keeps it there.
    QTest::addColumn<bool>("takesFocus");
    // Whether the alarm is set and started by keyboard alone, from the moment the main window
    // is first seen, and the run ends with that alarm.
    QTest::addColumn<bool>("byKeyboard");
    const struct {
        const char *row, *shell, *platform, *response;
        bool takesFocus;
        bool byKeyboard;
    } rows[] = {{"GNOME, Wayland", "gnome", "wayland", "2", false, false},
                {"GNOME, Xwayland", "gnome", "xcb", "2", true, false},
                {"Plasma, Wayland", "plasma", "wayland", "0", true, false},
                {"Plasma, Xwayland", "plasma", "xcb", "0", true, false},
                {"GNOME, Wayland, by keyboard", "gnome", "wayland", "2", false, true},
                {"GNOME, Xwayland, by keyboard", "gnome", "xcb", "2", true, true},
                {"Plasma, Wayland, by keyboard", "plasma", "wayland", "0", true, true}};
    for (const auto &r : rows)
        QTest::newRow(r.row) << QString::fromLatin1(r.shell) << QString::fromLatin1(r.platform)
                             << QString::fromLatin1(r.response) << r.takesFocus << r.byKeyboard;
}

void ShellsTest::alarmUnderTheShell()
{
    QFETCH(QString, shell);
    QFETCH(QString, platform);
    QFETCH(QString, response);
    QFETCH(bool, takesFocus);
    QFETCH(bool, byKeyboard);
    const QString program = qEnvironmentVariable("BUDILNIK_PROGRAM");
    QVERIFY(!program.isEmpty());

    // A home, a runtime directory, buses and a sound server of this shell's own.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    DesktopServices buses;
    QVERIFY(buses.up());
    QVERIFY(buses.startLogind());
    SoundServer sound;
    QVERIFY(sound.start());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                             "DESKTOP_SESSION", "SESSION_MANAGER"})
        environment.remove(QLatin1String(name));
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    environment.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    environment.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    environment.insert("XDG_SESSION_TYPE", "wayland");
    environment.insert("XDG_CURRENT_DESKTOP", shell == QLatin1String("gnome") ? "GNOME" : "KDE");
    environment.insert("GSETTINGS_BACKEND", "keyfile");
    environment.insert("LANG", "ru_RU.UTF-8");
    environment.insert("LC_ALL", "ru_RU.UTF-8");

    std::unique_ptr<Shell> desktop;
    if (shell == QLatin1String("gnome"))
        desktop = std::make_unique<GnomeShell>(home.path());
    else
        desktop = std::make_unique<KWinShell>(home.path());
    const QString shellLog = home.filePath(QStringLiteral("shell.log"));
    const auto shellSaid = [&] {
        QFile log(shellLog);
        log.open(QIODevice::ReadOnly);
        return log.readAll().right(3000);
    };
    QVERIFY2(desktop->start(environment, shellLog), shellSaid().constData());
    std::vector<std::unique_ptr<QProcess>> processes;
    const auto stopAll = qScopeGuard([&] {
        for (auto p = processes.rbegin(); p != processes.rend(); ++p) {
            (*p)->terminate();
            if (!(*p)->waitForFinished(3000)) {
                (*p)->kill();
                (*p)->waitForFinished();
            }
        }
        desktop->stop();
        // A shell that did not end cleanly leaves its X display's socket and lock behind.
        for (const QString &f : QDir(QStringLiteral("/tmp/.X11-unix")).entryList(QDir::System))
            QFile::remove(QStringLiteral("/tmp/.X11-unix/") + f);
        for (const QString &f :
             QDir(QStringLiteral("/tmp")).entryList({".X*-lock"}, QDir::Hidden | QDir::Files))
            QFile::remove(QStringLiteral("/tmp/") + f);
    });
    environment.insert("WAYLAND_DISPLAY", desktop->waylandDisplay());
    const QString x = desktop->xDisplay();
    QVERIFY(!x.isEmpty());
    environment.insert("DISPLAY", x);
    environment.insert("XAUTHORITY", desktop->xAuthority());
    QVERIFY(desktop->startDesktop(environment));
    const auto start = [&](const QString &path, const QStringList &arguments,
                           const QProcessEnvironment &env) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(path, arguments);
        QProcess *started = p.get();
        processes.push_back(std::move(p));
        return started->waitForStarted();
    };
    // The portal and its back ends, started before it looks for them.
    QVERIFY(start("/usr/libexec/xdg-permission-store", {}, environment));
    for (const QString &backEnd : desktop->portalBackEnds())
        QVERIFY(start(backEnd, {}, environment));
    QVERIFY(start("/usr/libexec/xdg-desktop-portal", {}, environment));
    BusLog bus;
    QVERIFY(bus.start(environment.value("DBUS_SESSION_BUS_ADDRESS")));

    QProcessEnvironment client = environment;
    client.insert("QT_QPA_PLATFORM", platform);
    QVERIFY(start(program, {}, client));
    QProcess *budilnik = processes.back().get();
    // Mapped where the shell placed it.
    QVERIFY2(wait(
                 [&] {
                     const auto w = desktop->window(mainTitle);
                     return w && w->shown && w->rect.width() >= mainClient.width();
                 },
                 10000),
             qPrintable(describe(desktop->windows())));
    const auto ofMain = [&](QPoint at) {
        const QRect r = desktop->window(mainTitle).value_or(Window{}).rect;
        const int margin = (r.width() - mainClient.width()) / 2;
        return r.bottomLeft() + QPoint(margin, 1 - margin - mainClient.height()) + at;
    };
    // A dialog may be wider than designed, for its caption, with its content centred as
    // designed; its frame's margins are the main window's.
    const auto ofDialog = [&](const QString &title, QSize client, QPoint at) {
        const QRect main = desktop->window(mainTitle).value_or(Window{}).rect;
        const int margin = (main.width() - mainClient.width()) / 2;
        const QRect r = desktop->window(title).value_or(Window{}).rect;
        const int left = (r.width() - client.width()) / 2;
        return r.bottomLeft() + QPoint(left, 1 - margin - client.height()) + at;
    };
    const auto ofAlarm = [&](QPoint at) { return ofDialog(alarmTitle, alarmClient, at); };
    // The main window opens with the focus on «Поехали», the first control in the tab order:
    // Tab thrice reaches «Секунд:», whose text it selects, and Tab twice more comes round to
    // «Поехали» again, which Space presses. Without a focused control the first Tab would reach
    // «Поехали», the 5 go into «Минут:», and Space press «Стоп».
    if (byKeyboard) {
        // The shell may give the focus to its own desktop as it ends starting, after the window
        // came: the user then switches to the window, which shows its first control focused.
        if (!wait([&] { return desktop->window(mainTitle)->focused; }, 2000))
            desktop->activate(mainTitle);
        QVERIFY2(wait([&] { return desktop->window(mainTitle)->focused; }),
                 qPrintable(describe(desktop->windows())));
        desktop->type(QStringLiteral("{Tab}{Tab}{Tab}5{Tab}{Tab} "));
        QVERIFY2(!desktop->window(alarmTitle), "rung at once");
        // Dismissed by its «Ok», which has the focus, once the alarm has it.
        const auto alarmFocused = [&] {
            const std::optional<Window> alarm = desktop->window(alarmTitle);
            return alarm && alarm->focused;
        };
        QVERIFY2(wait(alarmFocused, 10000), qPrintable(describe(desktop->windows())));
        QTest::qWait(300);
        desktop->type(QStringLiteral("{Return}"));
        QVERIFY2(wait([&] { return !desktop->window(alarmTitle).has_value(); }),
                 qPrintable(describe(desktop->windows())));
        // The about box by keyboard, from the menu bar's «?», and closed by its «OK»: «Поехали»
        // has the focus again, and Space presses it.
        const auto boxes = [&] {
            const QList<Window> all = desktop->windows();
            return std::count_if(all.begin(), all.end(),
                                 [](const Window &w) { return w.title.startsWith(mainTitle); });
        };
        QVERIFY2(wait([&] { return desktop->window(mainTitle)->focused; }),
                 qPrintable(describe(desktop->windows())));
        desktop->type(QStringLiteral("{F10}{Right}{Right}{Return}"));
        // The box, above the main window, once it has the focus: the keys sent before then go
        // to the main window.
        const auto boxFocused = [&] {
            QList<Window> ours;
            for (const Window &w : desktop->windows())
                if (w.title.startsWith(mainTitle))
                    ours << w;
            return ours.size() == 2 && !ours[0].focused && ours[1].focused;
        };
        QVERIFY2(wait(boxFocused), qPrintable(describe(desktop->windows())));
        // The shell hands the keyboard to a window a moment after it names it focused, as it
        // does the pointer.
        QTest::qWait(300);
        desktop->type(QStringLiteral("{Return}"));
        QVERIFY2(wait([&] { return boxes() == 1 && desktop->window(mainTitle)->focused; }),
                 qPrintable(describe(desktop->windows())));
        QTest::qWait(300);
        desktop->type(QStringLiteral(" "));
        QVERIFY2(wait(alarmFocused, 10000), qPrintable(describe(desktop->windows())));
        QTest::qWait(300);
        desktop->type(QStringLiteral("{Return}"));
        QVERIFY2(wait([&] { return !desktop->window(alarmTitle).has_value(); }),
                 qPrintable(describe(desktop->windows())));
        QCOMPARE(budilnik->state(), QProcess::Running);
        return;
    }
    // Seconds into «Секунд:» in place of its "0" (the click leaves the cursor after it), then
    // «Поехали».
    const auto startCountdown = [&](const QString &seconds) {
        desktop->click(ofMain(design::Form1::Edit3.center()));
        desktop->type("{BackSpace}" + seconds);
        desktop->click(ofMain(design::Form1::Button1.center()));
    };
    const QString shots = qEnvironmentVariable("BUDILNIK_SHOTS");
    const auto shot = [&](const QString &name) {
        QImage image;
        const QString file = home.filePath(name + QStringLiteral(".png"));
        if (desktop->screenshot(file))
            image.load(file);
        if (!shots.isEmpty())
            QFile::copy(file, shots + u'/' +
                                  QString::fromLatin1(QTest::currentDataTag())
                                      .replace(QRegularExpression("\\W+"), "-") +
                                  u'-' + name + QStringLiteral(".png"));
        return image;
    };

    // A window's caption is seen whole: a title bar's font is no smaller than the program's
    // own, in which the whole caption is as wide as this, and an elided one is a good deal
    // narrower. The caption's strokes cross the band 12 to 24 pixels above the client area,
    // whoever draws the title bar; its frame's margins are the main window's.
    const auto captionSeenWhole = [&](const QImage &picture, const QString &title, QSize client) {
        const QRect r = desktop->window(title).value_or(Window{}).rect;
        const int clientTop = ofDialog(title, client, {}).y();
        const int ink = widestInk(
            picture, QRect(QPoint(r.left(), clientTop - 24), QPoint(r.right(), clientTop - 12)));
        const int whole = QFontMetrics(QGuiApplication::font()).horizontalAdvance(title);
        if (ink < whole - 4)
            qWarning("the caption of %s: ink %d pixels wide, the caption %d", qPrintable(title),
                     ink, whole);
        return ink >= whole - 4;
    };

    // Brings a window to the front as the task bar does, again until the shell has given it
    // the focus: a window mapped a moment before may still take the focus from it.
    const auto activate = [&](const QString &title) {
        return wait([&] {
            desktop->activate(title);
            QTest::qWait(100);
            return desktop->window(title).value_or(Window{}).focused;
        });
    };

    // Another program's window, which is to have the focus when the alarm rings; the main
    // window in front of it, as from the task bar.
    QVERIFY(start(QCoreApplication::applicationFilePath(), {"--window", otherTitle}, client));
    QVERIFY2(wait([&] { return desktop->window(otherTitle).has_value(); }),
             qPrintable(describe(desktop->windows())));
    QVERIFY(activate(mainTitle));

    // The dialogs come through the menu «Настройки», are seen with their captions whole, and
    // go with their «OK». The menu bar is the 20 pixels above the client area, and the menu's
    // items 23 pixels high below it.
    const struct {
        QString title;
        int item;
        QSize client;
        QPoint ok;
    } dialogs[] = {
        {QStringLiteral("Громкость"), 0, design::Form3::client, design::Form3::Button1.center()},
        {QStringLiteral("Выбрать звук"), 1, design::Form4::client,
         design::Form4::Button1.center()}};
    for (const auto &dialog : dialogs) {
        desktop->click(ofMain({93, -10}));
        QTest::qWait(300);
        desktop->click(ofMain({103, 14 + 23 * dialog.item}));
        QVERIFY2(wait([&] {
                     const auto w = desktop->window(dialog.title);
                     return w && w->shown;
                 }),
                 qPrintable(dialog.title + u' ' + describe(desktop->windows())));
        // Looked at until the window is drawn, which a busy machine may take a while to do.
        const QString name = QString(dialog.title).replace(u' ', u'-');
        QVERIFY(wait([&] { return captionSeenWhole(shot(name), dialog.title, dialog.client); }));
        desktop->click(ofDialog(dialog.title, dialog.client, dialog.ok));
        QVERIFY2(wait([&] { return !desktop->window(dialog.title).has_value(); }),
                 qPrintable(describe(desktop->windows())));
    }

    // Counting: the display of the time left changes from one second to the next, and the
    // desktop is kept from suspending. Ten seconds leave time to give another window the focus
    // before the ring, also on a busy machine.
    startCountdown(QStringLiteral("10"));
    QTest::qWait(1200);
    const QRect display(
        ofMain(design::Form1::GroupBox1.topLeft() + design::Form1::Label2.topLeft()),
        design::Form1::Label2.size());
    const QImage first = shot(QStringLiteral("counting")).copy(display);
    QTest::qWait(1000);
    const QImage second = shot(QStringLiteral("counting-later")).copy(display);
    QVERIFY(!first.isNull() && !second.isNull());
    QVERIFY2(first != second, "the time left did not change");
    const QStringList inhibit{"Inhibit 4 Идёт отсчёт будильника", "Handle", "Response " + response};
    QTRY_COMPARE(bus.portal().mid(0, 3), inhibit);
    // A portal that refuses leaves it to logind.
    const bool held = response == QLatin1String("0");
    const QStringList idle{QStringLiteral("idle Будильник Идёт отсчёт будильника block")};
    QTRY_COMPARE(buses.inhibitors(), held ? QStringList() : idle);

    // Rung while another window has the focus, given it as by the task bar: the alarm window
    // comes to the front, the notification with it; its action dismisses the alarm.
    QVERIFY2(activate(otherTitle), qPrintable(describe(desktop->windows())));
    QVERIFY2(!desktop->window(alarmTitle), "rung before the other window had the focus");
    QVERIFY2(wait([&] { return desktop->window(alarmTitle).has_value(); }, 12000),
             qPrintable(describe(desktop->windows())));
    QTRY_COMPARE(bus.portal(), held ? inhibit + QStringList{"Close"} : inhibit);
    QTRY_COMPARE(buses.inhibitors(), QStringList());
    QVERIFY2(wait([&] {
                 return alarmSeen(desktop->windows()) &&
                        (!takesFocus || desktop->window(alarmTitle)->focused);
             }),
             qPrintable(describe(desktop->windows())));
    // A click on the main window, which the alarm blocks, where the alarm window leaves it
    // uncovered: the shell raises the main window, and the alarm window is above it again at
    // once.
    const auto alarmAboveMain = [&] {
        const QList<Window> windows = desktop->windows();
        const auto main = std::find_if(windows.begin(), windows.end(),
                                       [](const Window &w) { return w.title == mainTitle; });
        const auto alarm = std::find_if(windows.begin(), windows.end(),
                                        [](const Window &w) { return w.title == alarmTitle; });
        return main != windows.end() && alarm != windows.end() && alarm->shown &&
               alarm->level > main->level;
    };
    QVERIFY2(alarmAboveMain(), qPrintable(describe(desktop->windows())));
    shot(QStringLiteral("ringing"));
    {
        // The alarm window with its frame: a title bar above, a border around.
        const QRect alarm = desktop->window(alarmTitle)->rect.adjusted(-12, -40, 12, 12);
        const QPoint spots[] = {{8, 8},
                                {mainClient.width() - 8, 8},
                                {8, mainClient.height() - 30},
                                {mainClient.width() - 8, mainClient.height() - 30}};
        const auto spot = std::find_if(std::begin(spots), std::end(spots),
                                       [&](QPoint at) { return !alarm.contains(ofMain(at)); });
        QVERIFY2(spot != std::end(spots), qPrintable(describe(desktop->windows())));
        desktop->click(ofMain(*spot));
    }
    const bool cameBack = wait(alarmAboveMain, 3000);
    shot(QStringLiteral("ringing-main-clicked"));
    QVERIFY2(cameBack, qPrintable(describe(desktop->windows())));
    // And stays there.
    QTest::qWait(1000);
    QVERIFY2(alarmAboveMain(), qPrintable(describe(desktop->windows())));
    // The banner slides in: its button is clicked where it came to rest.
    std::optional<Notice> notice;
    QVERIFY(wait([&] {
        const std::optional<Notice> before = notice;
        notice = desktop->notice(QStringLiteral("Ok"));
        return notice && !notice->action.isEmpty() && before && before->action == notice->action;
    }));
    if (!notice->summary.isNull())
        QCOMPARE(notice->summary, alarmTitle);
    QVERIFY(notice->critical);
    const QStringList notified{QStringLiteral("Notify ") + alarmTitle, "Id"};
    QCOMPARE(bus.notifications().mid(0, 2), notified);
    QVERIFY(!notice->action.isEmpty());
    shot(QStringLiteral("notification"));
    desktop->click(notice->action.center());
    QVERIFY2(wait([&] { return !desktop->window(alarmTitle).has_value(); }),
             qPrintable(describe(desktop->windows())));
    QVERIFY2(bus.notifications().contains("ActionInvoked ok"),
             qPrintable(bus.notifications().join(", ")));
    QCOMPARE(budilnik->state(), QProcess::Running);

    // Rung while the main window is minimised: the alarm window is seen and has the focus;
    // its «Ok» dismisses the alarm and withdraws the notification.
    // The main window, brought back to the front as from the task bar, counts again and is
    // minimised, the other window in front.
    QVERIFY(activate(mainTitle));
    desktop->click(ofMain(design::Form1::Button1.center()));
    desktop->minimize(mainTitle);
    QVERIFY(wait([&] { return desktop->window(mainTitle)->minimized; }));
    QVERIFY2(wait([&] { return desktop->window(alarmTitle).has_value(); }, 12000),
             qPrintable(describe(desktop->windows())));
    QVERIFY(wait([&] { return desktop->notice(QStringLiteral("Ok")).has_value(); }));
    QVERIFY2(wait([&] { return alarmSeen(desktop->windows()); }),
             qPrintable(describe(desktop->windows())));
    QVERIFY(wait([&] {
        return captionSeenWhole(shot(QStringLiteral("ringing-minimised")), alarmTitle, alarmClient);
    }));
    desktop->click(ofAlarm(design::Form2::Button1.center()));
    QVERIFY2(wait([&] { return !desktop->window(alarmTitle).has_value(); }),
             qPrintable(describe(desktop->windows())));
    QVERIFY(wait([&] { return !desktop->notice(QStringLiteral("Ok")).has_value(); }));
    // Withdrawn after the first ring's action, and at this one's «Ok».
    QTRY_VERIFY2(bus.notifications().count("CloseNotification") == 2,
                 qPrintable(bus.notifications().join(", ")));
    QCOMPARE(budilnik->state(), QProcess::Running);
}

// sway tiles its windows, and floats those that are dialogs of another or have one size only:
// the alarm window, laid out at a fixed size, floats at that size over the main window, which
// keeps the screen. sway runs as an unprivileged user where the test is root, as it must.
void ShellsTest::alarmFloatsUnderSway()
{
    const QString program = qEnvironmentVariable("BUDILNIK_PROGRAM");
    QVERIFY(!program.isEmpty());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Root of the machine itself, not of a user namespace that maps no other user.
    QFile map(QStringLiteral("/proc/self/uid_map"));
    QVERIFY(map.open(QIODevice::ReadOnly));
    const bool root = map.readAll().simplified() == "0 0 4294967295";
    if (root) {
        for (const QString &path : {home.path(), runtime})
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }
    constexpr QSize screen{1280, 800};
    const QString config = home.filePath(QStringLiteral("config"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("output HEADLESS-1 mode %1x%2\nxwayland disable\n")
                       .arg(screen.width())
                       .arg(screen.height())
                       .toUtf8());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                             "DESKTOP_SESSION", "SESSION_MANAGER", "SWAYSOCK"})
        environment.remove(QLatin1String(name));
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    environment.insert("WLR_BACKENDS", "headless");
    environment.insert("WLR_HEADLESS_OUTPUTS", "1");
    environment.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    environment.insert("WLR_RENDERER", "pixman");
    environment.insert("LANG", "ru_RU.UTF-8");
    environment.insert("LC_ALL", "ru_RU.UTF-8");

    std::vector<std::unique_ptr<QProcess>> processes;
    const auto stopAll = qScopeGuard([&] {
        for (auto p = processes.rbegin(); p != processes.rend(); ++p) {
            (*p)->terminate();
            if (!(*p)->waitForFinished(3000)) {
                (*p)->kill();
                (*p)->waitForFinished();
            }
        }
    });
    const auto start = [&](const QString &path, const QStringList &arguments) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(path, arguments);
        QProcess *started = p.get();
        processes.push_back(std::move(p));
        return started->waitForStarted();
    };
    const QStringList sway{"sway", "--config", config};
    QVERIFY(
        root ? start("setpriv",
                     QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + sway)
             : start(sway.first(), sway.mid(1)));
    const auto inRuntime = [&](const QString &pattern) {
        return QDir(runtime).entryList({pattern}, QDir::System).value(0);
    };
    QVERIFY(wait([&] { return !inRuntime("sway-ipc.*.sock").isEmpty(); }, 10000));
    const QString ipc = runtime + u'/' + inRuntime("sway-ipc.*.sock");
    const QString socket = inRuntime("wayland-[0-9]");
    QVERIFY(!socket.isEmpty());
    // Its clients have a runtime directory of their own, the compositor's socket by its path.
    const QString clients = home.filePath(QStringLiteral("clients"));
    QVERIFY(QDir().mkpath(clients));
    QFile::setPermissions(clients,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", clients);
    environment.insert("WAYLAND_DISPLAY", runtime + u'/' + socket);
    environment.insert("SWAYSOCK", ipc);

    // The windows as sway lays them out: the name, whether it floats, and the window's own
    // size within what sway gives it.
    struct View {
        bool floating = false;
        QSize size;
        QRect rect;
    };
    const auto views = [&] {
        QProcess message;
        message.setProcessEnvironment(environment);
        message.start(QStringLiteral("swaymsg"), {"-r", "-t", "get_tree"});
        message.waitForFinished(5000);
        QHash<QString, View> found;
        std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
            if (!node.value("pid").isUndefined()) {
                const QJsonObject w = node.value("window_rect").toObject();
                const QJsonObject r = node.value("rect").toObject();
                found.insert(node.value("name").toString(),
                             {node.value("type").toString() == QLatin1String("floating_con"),
                              QSize(w.value("width").toInt(), w.value("height").toInt()),
                              QRect(r.value("x").toInt(), r.value("y").toInt(),
                                    r.value("width").toInt(), r.value("height").toInt())});
            }
            for (const char *children : {"nodes", "floating_nodes"})
                for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                    walk(child.toObject());
        };
        walk(QJsonDocument::fromJson(message.readAllStandardOutput()).object());
        return found;
    };
    const auto described = [&] {
        QStringList text;
        const auto all = views();
        for (auto v = all.begin(); v != all.end(); ++v)
            text << QStringLiteral("«%1»%2 %3×%4 in %5,%6 %7×%8")
                        .arg(v.key(), v->floating ? " floating" : " tiled")
                        .arg(v->size.width())
                        .arg(v->size.height())
                        .arg(v->rect.x())
                        .arg(v->rect.y())
                        .arg(v->rect.width())
                        .arg(v->rect.height());
        return text.join(QStringLiteral("; "));
    };
    const auto type = [&](const QStringList &arguments) {
        QProcess keys;
        keys.setProcessEnvironment(environment);
        keys.start(QStringLiteral("wtype"), arguments);
        return keys.waitForFinished(5000) && keys.exitCode() == 0;
    };

    // A keyboard of the test's own from before the program starts, which the first keys
    // typed would be lost without.
    QVERIFY(start(QStringLiteral("wtype"), {"-s", "3600000"}));
    environment.insert("QT_QPA_PLATFORM", "wayland");
    QVERIFY(start(program, {}));
    QVERIFY2(wait([&] { return views().contains(mainTitle); }, 10000), qPrintable(described()));
    // Three tabs from «Поехали», which has the focus at the start, to «Секунд:», whose 0 a 1
    // replaces; two more back to «Поехали», which Space presses.
    QVERIFY(type(
        {"-k", "Tab", "-k", "Tab", "-k", "Tab", "1", "-k", "Tab", "-k", "Tab", "-k", "space"}));
    QVERIFY2(wait([&] { return views().contains(alarmTitle); }, 10000), qPrintable(described()));
    const auto floats = [&] {
        const auto all = views();
        const View alarm = all.value(alarmTitle);
        const View main = all.value(mainTitle);
        // As high as designed, and as wide or, for its caption, wider; the main window has
        // the screen.
        return alarm.floating && alarm.size.height() == alarmClient.height() &&
               alarm.size.width() >= alarmClient.width() &&
               alarm.size.width() < 2 * alarmClient.width() && !main.floating &&
               main.rect.width() == screen.width();
    };
    const bool floated = wait(floats, 3000);
    // The layout, looked at once the windows are drawn.
    QTest::qWait(500);
    QProcess shot;
    shot.setProcessEnvironment(environment);
    const QString shots = qEnvironmentVariable("BUDILNIK_SHOTS");
    shot.start(QStringLiteral("grim"),
               {(shots.isEmpty() ? home.path() : shots) + QStringLiteral("/sway-ringing.png")});
    QVERIFY(shot.waitForFinished(10000) && shot.exitCode() == 0);
    QVERIFY2(floated, qPrintable(described()));
}

int main(int argc, char **argv)
{
    // A window of another program, for the focus to be in.
    if (argc == 3 && argv[1] == QByteArrayLiteral("--window")) {
        QApplication application(argc, argv);
        QWidget window;
        window.setWindowTitle(QString::fromUtf8(argv[2]));
        window.resize(360, 240);
        window.show();
        return application.exec();
    }
    // The test runs again in namespaces of its own, where /tmp is a file system of its own and
    // whatever it started ends with it.
    if (!qEnvironmentVariableIsSet("BUDILNIK_SHELLS_NAMESPACE")) {
        qputenv("BUDILNIK_SHELLS_NAMESPACE", "1");
        std::vector<char *> arguments{
            const_cast<char *>("unshare"),      const_cast<char *>("--mount"),
            const_cast<char *>("--net"),        const_cast<char *>("--pid"),
            const_cast<char *>("--mount-proc"), const_cast<char *>("--fork"),
            const_cast<char *>("--kill-child")};
        if (geteuid() != 0)
            arguments.push_back(const_cast<char *>("--map-root-user"));
        arguments.push_back(const_cast<char *>("--"));
        // The test itself, by its path: /proc/self/exe would be unshare's by then.
        QByteArray self(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (length <= 0) {
            perror("/proc/self/exe");
            return 1;
        }
        self.truncate(length);
        arguments.push_back(self.data());
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execvp("unshare", arguments.data());
        perror("unshare");
        return 1;
    }
    // The test and the program may themselves lie below /tmp, as in a tree checked out there:
    // the folder of /tmp they are in is seen again in the test's own.
    const int hostTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    QStringList kept;
    for (const QByteArray &path : {QByteArray(argv[0]), qgetenv("BUDILNIK_PROGRAM")}) {
        const QString absolute = QFileInfo(QString::fromLocal8Bit(path)).absoluteFilePath();
        if (absolute.startsWith(QLatin1String("/tmp/")))
            kept.append(absolute.section(u'/', 2, 2));
    }
    kept.removeDuplicates();
    if (hostTmp < 0 || mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        perror("a /tmp of the test's own");
        return 1;
    }
    for (const QString &folder : kept) {
        const QByteArray inside = "/tmp/" + folder.toLocal8Bit();
        const QByteArray outside =
            "/proc/self/fd/" + QByteArray::number(hostTmp) + '/' + folder.toLocal8Bit();
        if (mkdir(inside.constData(), 0755) != 0 ||
            mount(outside.constData(), inside.constData(), nullptr, MS_BIND | MS_REC, nullptr) !=
                0) {
            perror(inside.constData());
            return 1;
        }
    }
    close(hostTmp);
    // Xwayland wants its socket directory there, writable by all.
    mkdir("/tmp/.X11-unix", 01777);
    chmod("/tmp/.X11-unix", 01777);
    // A platform with no display of its own, for the fonts' measures.
    std::vector<char *> withPlatform(argv, argv + argc);
    withPlatform.insert(withPlatform.begin() + 1,
                        {const_cast<char *>("-platform"), const_cast<char *>("offscreen")});
    int count = static_cast<int>(withPlatform.size());
    withPlatform.push_back(nullptr);
    QGuiApplication application(count, withPlatform.data());
    ShellsTest test;
    return QTest::qExec(&test, count, withPlatform.data());
}

#include "tst_shells.moc"
