#include "runtime/Application.h"

#include "runtime/SysUtils.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>

namespace rt
{

void setTitle(const QString &title)
{
    QApplication::setApplicationDisplayName(title);
}

QString title()
{
    return QApplication::applicationDisplayName();
}

namespace
{

std::function<void()> probe;

} // namespace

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
