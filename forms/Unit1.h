// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "desktop/Desktop.h"
#include "runtime/Timer.h"

#include <QMainWindow>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class TButton;
class TLabel;
class TStatusBar;

// The countdown's target moment, a day fraction on the countdown clock, in extended precision:
// a target 10^12 hours ahead still keeps its milliseconds, and so its seconds count exactly.
extern long double AlarmTime;

// The main window: the countdown, the status-bar clock and the menu.
class TForm1 : public QMainWindow
{
public:
    TForm1();

    TButton *Button1;     // «Поехали»: starts the countdown
    QLabel *Label1;       // «Через сколько разбудить?»
    QLineEdit *Edit1;     // the hours
    QGroupBox *GroupBox1; // «Осталось:», around the time left
    TLabel *Label2;       // the time left
    // The countdown: checks the time left and rings when it is up.
    TTimer Timer1{50, false, [this] { Timer1Timer(); }};
    QLabel *Label3;   // «Часов:»
    QLabel *Label4;   // «Минут:»
    QLineEdit *Edit2; // the minutes
    QLabel *Label5;   // «Секунд:»
    QLineEdit *Edit3; // the seconds
    TButton *Button2; // «Стоп»
    // The ring's repeats, while the alarm window is open.
    TTimer Timer2{200, false, [this] { Timer2Timer(); }};
    TStatusBar *StatusBar1; // the status bar
    // The status bar's clock.
    TTimer Timer3{100, true, [this] { Timer3Timer(); }};
    QMenuBar *MainMenu1; // the menu bar
    QAction *N1;         // «Выход»
    QMenu *N3;           // «Настройки»
    QAction *N2;         // «?», the about box
    QAction *N4;         // «Громкость», under «Настройки»
    QAction *N5;         // «Выбрать звук», under «Настройки»

    void Button1Click();
    void Timer1Timer();
    void Button2Click();
    void Timer2Timer();
    void Timer3Timer();
    void N1Click();
    void N2Click();
    void N4Click();
    void FormCreate();
    void N5Click();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The labels' designed colours, made readable on the window's background.
    void colourLabels();

    desktop::IdleSuspendBlocker m_awake{QStringLiteral("Идёт отсчёт будильника")};
};

extern TForm1 *Form1;

// The about box's text: the program, a lone carriage return, the credit. Declared here for the
// tests, which check what the box shows against it.
extern const QString AboutText;
