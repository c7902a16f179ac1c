// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit2.h"

#include "desktop/Desktop.h"
#include "forms/Design.h"
#include "forms/Unit1.h"
#include "runtime/Application.h"

#include <QApplication>
#include <QShowEvent>
#include <QWindow>

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *owner)
    : TForm(owner, QStringLiteral("Время пришло!"), 633, 193, design::Form2::client)
{
    setObjectName(QStringLiteral("Form2"));
    Button1 = new TButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(rt::designFont(rt::designSerif, 16, true));
    Button1->setGeometry(design::Form2::Button1);
    rt::setTabOrder({Button1});
    connect(Button1, &QPushButton::clicked, this, rt::handler([this] { Button1Click(); }));
    // Every way of closing the window ends here: the button, the close box, Escape.
    connect(this, &QDialog::finished, this, rt::handler([this] { FormClose(); }));
    // Above the windows it blocks while it is up, though it is not kept there as their own.
    rt::keepAboveWhatItBlocks(this, [this](QWindow *owner) { becomeOwnOf(owner); });
    // The alarm is told by a desktop notification too, whose action is this window's button,
    // and which goes when the window does.
    m_notice = new desktop::AlarmNotice(windowTitle(), Button1->text(), this);
    connect(m_notice, &desktop::AlarmNotice::actionChosen, Button1, &QAbstractButton::click);
    connect(m_notice, &desktop::AlarmNotice::activationTokenGiven, this,
            [this](const QString &token) { rt::activateWith(this, token); });
    connect(this, &QDialog::finished, m_notice, &desktop::AlarmNotice::withdraw);
    // Nor does it outlast the program, though the program ends while the alarm rings: the
    // desktop would keep an alarm that is gone on the screen until it is dismissed.
    rt::whenLeaving(m_notice, [this] { m_notice->withdraw(); });
}

void TForm2::Button1Click()
{
    Form1->Timer2.setEnabled(false);
    close();
}

void TForm2::FormClose()
{
    Form1->Timer2.setEnabled(false);
}

void TForm2::becomeOwnOf(QWindow *owner)
{
    // The shell keeps the window above its owner from then on, and mutter gives it the focus,
    // which it refuses to hand over by the activation token Qt asks for at a click (made with
    // the button's release). Qt tells a Wayland compositor a window's owner only as it maps the
    // window: it is mapped again by QWidget's own hide and show, as QDialog's would end the
    // modal loop the alarm rings in.
    windowHandle()->setTransientParent(owner);
    m_shownAgain = true;
    QWidget::setVisible(false);
    QWidget::setVisible(true);
    m_shownAgain = false;
}

void TForm2::showEvent(QShowEvent *event)
{
    if (m_shownAgain) {
        TForm::showEvent(event);
        return;
    }
    // An alarm must be seen: the main window comes back from the taskbar, and this window
    // comes to the front, or asks for attention where the window system will not allow it.
    if (Form1->isMinimized())
        Form1->showNormal();
    // Where the main window cannot be restored, the alarm window leaves it, rather than stay
    // hidden with it: it is then no longer kept above the main window.
    rt::showWithoutOwner(this);
    TForm::showEvent(event);
    raise();
    activateWindow();
    QApplication::alert(this);
    // Once a ring, not again when the window is restored.
    if (!event->spontaneous())
        m_notice->show();
}
