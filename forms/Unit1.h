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

// The countdown's target moment, a day fraction on the countdown clock.
extern double AlarmTime;

// The main window: the countdown, the status-bar clock and the menu.
class TForm1 : public QMainWindow
{
public:
    TForm1();

    TButton *Button1;
    QLabel *Label1;
    QLineEdit *Edit1;
    QGroupBox *GroupBox1;
    TLabel *Label2;
    TTimer Timer1{50, false, [this] { Timer1Timer(); }};
    QLabel *Label3;
    QLabel *Label4;
    QLineEdit *Edit2;
    QLabel *Label5;
    QLineEdit *Edit3;
    TButton *Button2;
    TTimer Timer2{200, false, [this] { Timer2Timer(); }};
    TStatusBar *StatusBar1;
    TTimer Timer3{100, true, [this] { Timer3Timer(); }};
    QMenuBar *MainMenu1;
    QAction *N1;
    QMenu *N3;
    QAction *N2;
    QAction *N4;
    QAction *N5;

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
