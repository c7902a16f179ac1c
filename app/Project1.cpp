#include "audio/PulseBackend.h"
#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "runtime/Application.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("Будильник: no display to show its window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set).\n",
                   stderr);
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
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/bell.bmp")));
    audio::PulseBackend sound;
    audio::setAudioBackend(&sound);

    CreateForms();
    Form1->show();
    rt::closeWhenDestroyed(Form1);
    const int result = QApplication::exec();
    DestroyForms();
    audio::setAudioBackend(nullptr);
    return result;
}
