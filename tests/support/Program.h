// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "runtime/SysUtils.h"
#include "support/QuietOffscreenLimits.h"
#include "support/RecordingAudio.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// The whole program in virtual time with a recording sound back end, under one of the
// locales installed on the machine, read as the program reads the user's environment.
struct Program {
    explicit Program(qint64 wallStartMsecsOfDay = 12 * 3600 * 1000, bool soundDevice = true,
                     const char *locale = "ru_RU.UTF-8");
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    QuietOffscreenLimits quiet;
    VirtualTime time;
    RecordingAudio audio{time};
};

// A control of a window, found as the tests of a user would find it: by its name.
template <typename T> T *control(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The user types into a field, replacing what it held.
void type(QLineEdit *field, const QString &text);
// The user clicks a button.
void click(QWidget *button);
// The modal window on top, or nullptr.
QWidget *modal();
// The message of a message box.
QString messageText(QWidget *box);

// Records when the watched windows are shown and hidden, in virtual time.
class WindowLog : public QObject
{
public:
    struct Entry {
        QString window;
        bool shown;
        qint64 at;
    };
    WindowLog(const VirtualTime &time, std::initializer_list<QWidget *> windows);
    QList<Entry> entries;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const VirtualTime &m_time;
};

// In «Выбрать звук» the user picks an item from the list, or types a text given with the
// prefix "typed:".
void chooseSound(const QString &choice);

// The user types hours, minutes and seconds and presses «Поехали».
void startCountdown(const QString &hours, const QString &minutes, const QString &seconds);
