// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

class QObject;
class QWidget;
class QWindow;

#include <functional>
#include <type_traits>

namespace rt
{

// The application title: the caption of the about box and of the error box.
void setTitle(const QString &title);
QString title();

// Runs an event handler. An exception that leaves it ends the handler there and is shown in
// the error box, and the event loop goes on; nothing unwinds through Qt's own frames.
void guarded(const std::function<void()> &handler);

// Wraps a handler for a Qt connection: it gets the signal's arguments where it takes them,
// and runs in the guard.
template <typename Handler> auto handler(Handler handler)
{
    if constexpr (std::is_invocable_v<Handler>) {
        return [handler](auto &&...) { guarded(handler); };
    } else {
        return [handler](auto &&...arguments)
                   -> void requires std::is_invocable_v<Handler, decltype(arguments)...>
        {
            guarded([&] { handler(arguments...); });
        };
    }
}

// The error box: modal, captioned with the title, the message and an OK button.
void showException(const QString &message);

// A modal message box with an OK button and no icon, captioned with the title and centred
// on the screen. A lone carriage return in the text starts a new line.
void showMessage(const QString &text);

// Ends the program: every event loop returns.
void terminate();

// Closes any window of the program, as its close box does, when another client of the X server
// destroys it: Qt itself would only find that it can no longer draw there, and would go on
// running the window's modal loop. The window is made afresh the next time it is shown.
void closeWhenDestroyed();

// Ends the program in order where it would otherwise end at once: a termination signal
// (SIGTERM, SIGINT, SIGQUIT, SIGHUP) ends the event loop as terminate() does, a second one
// ends the process at once; a lost display, which Qt ends the process on itself, calls what
// whenLeaving was given first. The first of them decides how the process ends, whatever comes
// after it, even while the application is being destroyed: by the signal, or as Qt ends it.
void watchTheWaysOut();

// Calls then, while the context lives, when the program leaves: after the event loop has
// ended, or when the display is lost. What is given is called once, in the order given.
void whenLeaving(QObject *context, std::function<void()> then);

// Calls what whenLeaving was given, unless that has been done: main calls it once the event
// loop has ended.
void leave();

// Where a termination signal ended the program, having come before any lost display, ends the
// process as that signal would have, so that whoever started it sees what ended it; returns
// otherwise.
void raiseEndingSignal();

// Calls then from the event loop once the window, shown, has been drawn for the first time.
void whenFirstDrawn(QWidget *window, std::function<void()> then);

// Keeps a window that is being shown in sight where its owner is not: on Wayland, where the
// program is never told that a window of its own is minimised and cannot restore one, and
// where the shell hides a window with the minimised window it belongs to, it is shown as a
// window of its own. It keeps the size it is shown at, which tiling shells float a window of
// its own at, as they float a window that has an owner.
void showWithoutOwner(QWidget *window);

// Brings a modal window back to the front whenever the window system gives the focus to a
// window it blocks, as a click on that window does: a shell raises the window clicked, and
// keeps nothing above it that is not its transient, as a window shown without its owner is not.
// Such a window is first given, through ownerless, the window that took the focus, which is
// not minimised, to become its own.
void keepAboveWhatItBlocks(QWidget *window, std::function<void(QWindow *)> ownerless);

// Brings the window to the front with the activation token the desktop handed over for it,
// which lets the window system give it the focus the program could not take itself.
void activateWith(QWidget *window, const QString &token);

} // namespace rt
