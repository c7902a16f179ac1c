// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Saves a picture of an X screen's area: grab_screen <file.png> <x> <y> <width> <height>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 6)
        return 2;
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    return shot.save(args[1]) ? 0 : 1;
}
