// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for this window's shape: a bare Qt 6 program with the alarm's menu, its fonts,
// three edits, two buttons, its labels, a big label in a group box and a status bar, and
// nothing behind them: no timers, no sound.

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

namespace
{

QFont font(const char *family, int pixels, bool bold = false)
{
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

template <typename T> T *place(T *widget, const QFont &f, QRect geometry)
{
    widget->setFont(f);
    widget->setGeometry(geometry);
    return widget;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare shape"));
    window.setFont(font("MS Sans Serif", 11));
    auto *client = new QWidget;
    window.setCentralWidget(client);
    place(new QLabel(QStringLiteral("Через сколько разбудить?"), client),
          font("Times New Roman", 16, true), {7, 16, 187, 19});
    const char *names[] = {"Часов:", "Минут:", "Секунд:"};
    for (int i = 0; i < 3; ++i) {
        place(new QLabel(QString::fromUtf8(names[i]), client), font("Times New Roman", 19),
              {8, 38 + 24 * i, 63, 21});
        place(new QLineEdit(QStringLiteral("0"), client), font("Times New Roman", 13, true),
              {84, 40 + 24 * i, 103, 23});
    }
    place(new QPushButton(QStringLiteral("Поехали"), client), font("Times New Roman", 16),
          {56, 128, 75, 25});
    place(new QPushButton(QStringLiteral("Стоп"), client), font("Times New Roman", 16),
          {251, 128, 75, 25});
    auto *group = new QGroupBox(QStringLiteral("Осталось:"), client);
    group->setGeometry(199, 16, 185, 105);
    place(new QLabel(QStringLiteral("0:00:00"), group), font("Times New Roman", 48),
          {21, 32, 144, 55});
    window.menuBar()->addAction(QStringLiteral("Выход"));
    QMenu *settings = window.menuBar()->addMenu(QStringLiteral("Настройки"));
    settings->addAction(QStringLiteral("Громкость"));
    settings->addAction(QStringLiteral("Выбрать звук"));
    window.menuBar()->addAction(QStringLiteral("?"));
    window.statusBar()->showMessage(QStringLiteral("   00:00:00"));
    window.resize(401, window.menuBar()->sizeHint().height() + 187);
    window.show();
    return QApplication::exec();
}
