// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "runtime/Controls.h"

namespace desktop
{
class AlarmNotice;
}

// The alarm window: shown while the alarm rings, its dismissal silences it.
class TForm2 : public TForm
{
public:
    explicit TForm2(QWidget *owner);

    TButton *Button1; // «Ok»: silences the alarm

    void Button1Click();
    void FormClose();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void becomeOwnOf(QWindow *owner);

    desktop::AlarmNotice *m_notice;
    // Shown again, as it rings, to be another window's own.
    bool m_shownAgain = false;
};

extern TForm2 *Form2;
