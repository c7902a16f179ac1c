// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseBackend.h"
#include "desktop/Desktop.h"
#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "runtime/Application.h"
#include "runtime/Clock.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace
{

// The platforms Qt tries, in its order: those named, or Wayland in a Wayland session and X.
QByteArrayList platforms()
{
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty())
        return named.split(';');
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        return {"wayland", "xcb"};
    return {"xcb"};
}

// Why the X display cannot be used, or "" where it can. The display is left open in held: an
// X server whose last client leaves resets, and would refuse Qt's own connection while it does.
QByteArray xProblem(xcb_connection_t *&held)
{
    const QByteArray x = qgetenv("DISPLAY");
    if (x.isEmpty())
        return "DISPLAY is not set";
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        held = connection;
        return {};
    }
    xcb_disconnect(connection);
    return "cannot open the display \"" + x + "\" (DISPLAY)";
}

// Why the Wayland display cannot be used, or "" where it can: its socket is found as libwayland
// finds it, by the name in WAYLAND_DISPLAY, or "wayland-0", as a path or under XDG_RUNTIME_DIR.
QByteArray waylandProblem()
{
    // A connection handed down by whoever started the program is taken as it is.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return {};
    const QByteArray name =
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ? qgetenv("WAYLAND_DISPLAY") : "wayland-0";
    const QByteArray problem = "cannot connect to the Wayland display \"" + name + "\"";
    QByteArray path = name;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.startsWith('/'))
            return problem + " (XDG_RUNTIME_DIR is not set)";
        path = runtime + '/' + name;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return problem + " (WAYLAND_DISPLAY)";
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A compositor too busy to take the connection at once is there all the same.
    const bool taken =
        socket >= 0 &&
        (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ||
         errno == EAGAIN);
    if (socket >= 0)
        ::close(socket);
    return taken ? QByteArray() : problem + " (WAYLAND_DISPLAY)";
}

// Why there is no display to show the window on, in one line, or "" when there is one. Qt
// would abort where none of the platforms it tries can be used, and reports on each that fails
// before one that works: the first that works is named to it.
QByteArray displayProblem(xcb_connection_t *&held)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland")
        return "no display to show its window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    QByteArrayList problems;
    for (const QByteArray &platform : platforms()) {
        const QByteArray plugin = platform.split(':').constFirst();
        const QByteArray problem = plugin == "xcb"                ? xProblem(held)
                                   : plugin.startsWith("wayland") ? waylandProblem()
                                                                  : QByteArray();
        if (problem.isEmpty()) {
            if (!problems.isEmpty())
                qputenv("QT_QPA_PLATFORM", platform);
            return {};
        }
        problems << problem;
    }
    return problems.join("; ");
}

} // namespace

int main(int argc, char **argv)
{
    xcb_connection_t *held = nullptr;
    if (const QByteArray problem = displayProblem(held); !problem.isEmpty()) {
        std::fprintf(stderr, "%s: %s.\n", BUDILNIK_COMMAND, problem.constData());
        return 1;
    }
    // The window is small and drawn once a second: without shared-memory pictures it is drawn
    // as fast, and the X server sends no completion event that would wake the program again.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // The window system ties the windows to the desktop entry by this id: both parts of
    // WM_CLASS on X11, the app id on Wayland.
    const QString desktopId = QStringLiteral(BUDILNIK_APP_ID);
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", desktopId.toLatin1());
    QApplication::setApplicationName(desktopId);
    QApplication::setDesktopFileName(desktopId);
    desktop::setProgramName(ProgramName);
    int result = 0;
    {
        QApplication application(argc, argv);
        if (held)
            xcb_disconnect(held);
        rt::watchWallClock(&application);
        rt::watchTheWaysOut();
        // The desktop entry's icon, in each size embedded.
        QIcon icon;
        for (const QString &file : QDir(QStringLiteral(":/icon")).entryList())
            icon.addFile(QStringLiteral(":/icon/") + file);
        QApplication::setWindowIcon(icon);
        audio::PulseBackend sound(ProgramName);
        audio::setAudioBackend(&sound);

        CreateForms();
        // The windows tell the desktop that the alarm is gone before the program is; the
        // messages must then leave before the process does.
        rt::whenLeaving(&application, desktop::flush);
        Form1->show();
        rt::closeWhenDestroyed();
        // Loaded with the program, or on a thread of its own while the window is being drawn,
        // the sound library would hold up the first frame by several milliseconds.
        rt::whenFirstDrawn(Form1, [&sound] { sound.start(); });
        result = QApplication::exec();
        rt::leave();
        DestroyForms();
        audio::setAudioBackend(nullptr);
    }
    // Everything is put away: a signal that ended the event loop may now end the process.
    rt::raiseEndingSignal();
    return result;
}
