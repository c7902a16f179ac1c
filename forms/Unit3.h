// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "audio/MMSystem.h"
#include "runtime/Controls.h"

class QGroupBox;
class QSlider;

// Sets the volume of the default output device, if it has a volume control.
void SetWaveVolume(DWORD volume);

// The volume window: a slider from 1 to 600 that sets the output volume.
class TForm3 : public TForm
{
public:
    explicit TForm3(QWidget *owner);

    QGroupBox *GroupBox1; // around the slider, captioned with its position
    QSlider *TrackBar1;   // the volume, in steps of 100
    TButton *Button1;     // «OK»

    void TrackBar1Change();
    void Button1Click();
};

extern TForm3 *Form3;
