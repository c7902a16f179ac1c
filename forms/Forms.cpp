// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Forms.h"

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "runtime/Application.h"

// Builds the four windows and takes them down again, keeping the global form pointers in step.
const QString ProgramName = QStringLiteral("Будильник");

void CreateForms()
{
    // Set first, because TForm1's constructor reads the title for its caption.
    rt::setTitle(ProgramName);
    Form1 = new TForm1();
    Form2 = new TForm2(Form1);
    Form3 = new TForm3(Form1);
    Form4 = new TForm4(Form1);
}

void DestroyForms()
{
    // The other three were created with Form1 as parent and go with it, so their pointers are only
    // cleared.
    delete Form1;
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    Form4 = nullptr;
}
