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
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>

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

class DestroyWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit DestroyWatch(QWidget *window) : QObject(window), m_window(window)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DestroyWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
            reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window ==
                m_window->winId())
            QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
        return false;
    }

private:
    QWidget *m_window;
};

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

void closeWhenDestroyed(QWidget *window)
{
    new DestroyWatch(window);
}

void whenFirstDrawn(QWidget *window, std::function<void()> then)
{
    new FirstFrameWatch(window->windowHandle(), std::move(then));
}

void showWithoutOwner(QWidget *window)
{
    if (QGuiApplication::platformName() == QLatin1String("wayland") && window->windowHandle())
        window->windowHandle()->setTransientParent(nullptr);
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
