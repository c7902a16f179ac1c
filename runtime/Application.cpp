// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/Application.h"
#include "runtime/TestSeams.h"

#include "runtime/SysUtils.h"

#include <QAbstractNativeEventFilter>
#include <QAccessibleObject>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace rt
{

namespace
{

QString applicationTitle;
std::function<void()> probe;

// The program as screen readers name it: by its title, like its windows.
class AccessibleApplication : public QAccessibleApplication
{
public:
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? applicationTitle : QAccessibleApplication::text(t);
    }
};

QAccessibleInterface *accessibleApplication(const QString &, QObject *object)
{
    return object == QCoreApplication::instance() ? new AccessibleApplication : nullptr;
}

} // namespace

void setTitle(const QString &title)
{
    // Kept apart from Qt's application display name, which Qt would add to every window's
    // title as the window system shows it.
    if (applicationTitle.isEmpty())
        QAccessible::installFactory(&accessibleApplication);
    applicationTitle = title;
}

QString title()
{
    return applicationTitle;
}

void setHandlerProbe(std::function<void()> handlerProbe)
{
    probe = std::move(handlerProbe);
}

void guarded(const std::function<void()> &handler)
{
    try {
        if (probe)
            probe();
        handler();
    } catch (const Exception &e) {
        showException(e.message());
    } catch (const std::exception &e) {
        showException(QString::fromLocal8Bit(e.what()));
    }
}

void showException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, title(), message, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

void showMessage(const QString &text)
{
    // Qt's styles paint a lone CR as a blank, so the box is given a line feed in its place.
    QString shown = text;
    shown.replace(QRegularExpression(QStringLiteral("\r(?!\n)")), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::NoIcon, title(), shown, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

void terminate()
{
    QCoreApplication::exit(0);
}

namespace
{

// Watches the X server for windows of the program that another client destroys. The requests
// Qt still makes for such a window until it has been made afresh fail, and are not reported.
class DestroyWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    // It goes with the application, and takes itself off the filters as it goes.
    explicit DestroyWatch(QObject *parent) : QObject(parent)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (event->response_type == 0)
            return m_destroyed.contains(
                reinterpret_cast<const xcb_generic_error_t *>(event)->resource_id);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const xcb_window_t window =
            reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
        const QWidgetList windows = QApplication::topLevelWidgets();
        const auto found = std::find_if(windows.begin(), windows.end(), [window](QWidget *w) {
            return w->internalWinId() == window;
        });
        if (found == windows.end())
            return false;
        m_destroyed.insert(window);
        // At once, ahead of the focus the window manager gives the window below: while a
        // destroyed dialog still held the input, Qt would pass that focus on to the dialog,
        // and the window below would never be active again.
        (*found)->close();
        // Qt would show the window again where it no longer is.
        if (QWindow *handle = (*found)->windowHandle())
            handle->destroy();
        return false;
    }

private:
    QSet<xcb_window_t> m_destroyed;
};

// How the program ends, by the first way out it saw: the termination signal's number, or
// lostDisplay. Set once, by the signal handler or by the thread that says the display is lost.
constexpr int lostDisplay = -1;
std::atomic<int> ending = 0;
static_assert(std::atomic<int>::is_always_lock_free);

void endBy(int way)
{
    int none = 0;
    ending.compare_exchange_strong(none, way);
}

// The pipe that wakes the event loop where a termination signal came or the display was lost
// on another thread, read in the event loop.
int wakePipe[2] = {-1, -1};

void wake()
{
    const unsigned char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
}

extern "C" void onTerminationSignal(int signal)
{
    const int saved = errno;
    endBy(signal);
    wake();
    errno = saved;
}

struct Leaving {
    QPointer<QObject> context;
    std::function<void()> then;
};
std::vector<Leaving> leaving;
QtMessageHandler passOn = nullptr;
std::thread::id mainThread;

// Whether leave() has been through, for a thread that waits for it.
std::mutex leftLock;
std::condition_variable leftChanged;
bool left = false;

// Qt says that it has lost its display just before it ends the process, and that is the last
// moment the program can act: on X from the event loop, on Wayland from a thread of Qt's own,
// which then waits a second at most while the event loop leaves. That thread may say so while
// the application is being destroyed, or once it is gone: nothing here touches it.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool lost =
        type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                 message.startsWith(QLatin1String("The Wayland connection")));
    // Decided before it is said: a signal that comes once the line is out comes second.
    if (lost)
        endBy(lostDisplay);
    // Both threads may say so: once is enough.
    static std::atomic_flag lossSaid;
    if (passOn && !(lost && lossSaid.test_and_set()))
        passOn(type, context, message);
    if (!lost)
        return;
    if (std::this_thread::get_id() == mainThread) {
        leave();
    } else {
        wake();
        std::unique_lock lock(leftLock);
        leftChanged.wait_for(lock, std::chrono::seconds(1), [] { return left; });
    }
    // Where a signal came first, the process ends as it would have, not as Qt ends it for a
    // lost display.
    raiseEndingSignal();
}

} // namespace

void closeWhenDestroyed()
{
    new DestroyWatch(QCoreApplication::instance());
}

void watchTheWaysOut()
{
    mainThread = std::this_thread::get_id();
    passOn = qInstallMessageHandler(onMessage);
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        while (::read(wakePipe[0], &byte, 1) == 1)
            continue;
        if (ending == lostDisplay)
            leave();
        else
            terminate();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // The handler goes with the first signal, so that the next one ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
        struct sigaction before = {};
        // A signal ignored by whoever started the program stays ignored, as with nohup.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

void whenLeaving(QObject *context, std::function<void()> then)
{
    std::erase_if(leaving, [](const Leaving &l) { return l.context.isNull(); });
    leaving.push_back({context, std::move(then)});
}

void leave()
{
    for (const Leaving &l : std::exchange(leaving, {}))
        if (l.context)
            l.then();
    const std::lock_guard lock(leftLock);
    left = true;
    leftChanged.notify_all();
}

void raiseEndingSignal()
{
    const int number = ending;
    if (number <= 0)
        return;
    ::signal(number, SIG_DFL);
    // The process has ended in order: a core dump, which SIGQUIT asks for, would show nothing.
    if (number == SIGQUIT)
        ::prctl(PR_SET_DUMPABLE, 0);
    ::raise(number);
}

namespace
{

// Watches a window for its first expose. Qt draws the window as it handles that, after the
// filters have seen it: the call is queued to come after.
class FirstFrameWatch final : public QObject
{
public:
    FirstFrameWatch(QWindow *window, std::function<void()> then)
        : QObject(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(m_then),
                                      Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

void whenFirstDrawn(QWidget *window, std::function<void()> then)
{
    new FirstFrameWatch(window->windowHandle(), std::move(then));
}

void showWithoutOwner(QWidget *window)
{
    if (QGuiApplication::platformName() == QLatin1String("wayland") && window->windowHandle()) {
        window->windowHandle()->setTransientParent(nullptr);
        window->setFixedSize(window->size());
    }
}

void keepAboveWhatItBlocks(QWidget *window, std::function<void(QWindow *)> ownerless)
{
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, window,
                     [window, ownerless = std::move(ownerless)](QWindow *focused) {
                         const QWindow *own = window->windowHandle();
                         if (!focused || !own || focused == own ||
                             QGuiApplication::modalWindow() != own)
                             return;
                         if (!own->transientParent())
                             ownerless(focused);
                         window->raise();
                         window->activateWindow();
                     });
}

void activateWith(QWidget *window, const QString &token)
{
    // Qt's Wayland plugin hands the compositor the token it finds in the environment at the
    // window's next activation; one left unused there must not go to another window later.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    window->activateWindow();
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

} // namespace rt
