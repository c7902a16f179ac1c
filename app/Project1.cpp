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

#include <cstdio>

#include <xcb/xcb.h>

namespace
{

// Why there is no display to show the window on, in one line, or "" when there is one. Qt
// would abort where its display cannot be opened. An X display that opened is left open in
// held: an X server whose last client leaves resets, and would refuse Qt's own connection
// while it does.
QByteArray displayProblem(xcb_connection_t *&held)
{
    const QByteArray x = qgetenv("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (x.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && platform.isEmpty())
        return "no display to show its window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    // Only X is there to try when no Wayland display or other platform is named.
    if (x.isEmpty() || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !(platform.isEmpty() || platform.startsWith("xcb")))
        return {};
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        held = connection;
        return {};
    }
    xcb_disconnect(connection);
    return "cannot open the display \"" + x + "\" (DISPLAY)";
}

} // namespace

int main(int argc, char **argv)
{
    xcb_connection_t *held = nullptr;
    if (const QByteArray problem = displayProblem(held); !problem.isEmpty()) {
        std::fprintf(stderr, "Будильник: %s.\n", problem.constData());
        return 1;
    }
    // The window is small and drawn once a second: without shared-memory pictures it is drawn
    // as fast, and the X server sends no completion event that would wake the program again.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // The window system ties the windows to the desktop entry by this id: both parts of
    // WM_CLASS on X11, the app id on Wayland.
    const QString desktopId = QStringLiteral("org.budilnik.Budilnik");
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", desktopId.toLatin1());
    QApplication::setApplicationName(desktopId);
    QApplication::setDesktopFileName(desktopId);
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
        audio::PulseBackend sound;
        audio::setAudioBackend(&sound);

        CreateForms();
        // The windows tell the desktop that the alarm is gone before the program is; the
        // messages must then leave before the process does.
        rt::whenLeaving(&application, desktop::flush);
        Form1->show();
        rt::closeWhenDestroyed();
        // Loaded with the program, or on a thread of its own while the window was being drawn,
        // the sound library held up the first frame by several milliseconds.
        rt::whenFirstDrawn(Form1, [&sound] { sound.start(); });
        result = QApplication::exec();
        rt::leave();
        DestroyForms();
        audio::setAudioBackend(nullptr);
    }
    rt::raiseEndingSignal();
    return result;
}
