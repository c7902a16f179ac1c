#include "runtime/Application.h"

#include "runtime/SysUtils.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>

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

} // namespace rt
