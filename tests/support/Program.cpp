// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/Program.h"
#include "runtime/TestSeams.h"

#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "forms/Unit4.h"

#include <locale.h>

// time and audio are members, so the recording back end is already installed when the body creates
// the forms. The default start, 12 * 3600 * 1000 = 43200000 ms, is noon.
Program::Program(qint64 wallStartMsecsOfDay, bool soundDevice, const char *locale)
    : time(wallStartMsecsOfDay)
{
    audio.hasDevice = soundDevice;
    // Made only to learn whether the locale exists, then freed; a missing one ends the run here
    // instead of testing under other settings.
    const locale_t installed = newlocale(LC_ALL_MASK, locale, locale_t(nullptr));
    if (!installed)
        qFatal("the locale %s is not installed: run the test command", locale);
    freelocale(installed);
    // LC_ALL overrides LANG and the other LC_ variables. It must be set before fromLocale(""),
    // which reads the environment.
    qputenv("LC_ALL", locale);
    // The settings are read once for the whole process; each run reads them afresh.
    rt::setFormatSettings(rt::FormatSettings::fromLocale(""));
    CreateForms();
    Form1->show();
}

Program::~Program()
{
    // Runs before the members are destroyed, so the forms go while the clock and the back end
    // still exist.
    DestroyForms();
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    // Deleting first lets an empty text leave the field empty, as keyClicks would then press
    // nothing.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void click(QWidget *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

QWidget *modal()
{
    return QApplication::activeModalWidget();
}

QString messageText(QWidget *box)
{
    auto *messageBox = qobject_cast<QMessageBox *>(box);
    return messageBox ? messageBox->text() : QString();
}

WindowLog::WindowLog(const VirtualTime &time, std::initializer_list<QWidget *> windows)
    : m_time(time)
{
    for (QWidget *w : windows)
        w->installEventFilter(this);
}

bool WindowLog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        entries.append({watched->objectName(), event->type() == QEvent::Show, m_time.now()});
    // False lets the event go on to the window.
    return false;
}

void chooseSound(const QString &choice)
{
    auto *box = control<TComboBox>(Form4, "ComboBox1");
    // The prefix is six characters long: "typed:a.wav" types "a.wav". Other choices must match an
    // item, as findText gives -1 otherwise and nothing is selected.
    if (choice.startsWith(QLatin1String("typed:")))
        type(box->lineEdit(), choice.mid(6));
    else
        box->setCurrentIndex(box->findText(choice));
}

void startCountdown(const QString &hours, const QString &minutes, const QString &seconds)
{
    type(control<QLineEdit>(Form1, "Edit1"), hours);
    type(control<QLineEdit>(Form1, "Edit2"), minutes);
    type(control<QLineEdit>(Form1, "Edit3"), seconds);
    click(control<QPushButton>(Form1, "Button1"));
}
