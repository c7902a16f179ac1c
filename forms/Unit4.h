// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "runtime/Controls.h"

#include <cstdint>

class QToolButton;

// The chosen clip: the item index of the combo box cut to 8 bits (255 while its text is no
// item's); 0, the first clip, until one is chosen.
extern std::uint8_t SoundIndex;

// What a SoundIndex stands for: the clip it plays and the interval the alarm repeats it at.
struct TSound {
    const char *clip;
    unsigned interval;
};
// The sound of an index, or nullptr for those without a clip of their own (3, 4 and 255).
const TSound *SoundOf(std::uint8_t index);

// The sound window: picks the clip the alarm repeats and lets it be heard.
class TForm4 : public TForm
{
public:
    explicit TForm4(QWidget *owner);

    TComboBox *ComboBox1;      // «Звук»: the clip's number, typed or chosen
    QToolButton *SpeedButton1; // the bell: plays the chosen clip
    TButton *Button1;          // «OK»

    void ComboBox1Change();
    void SpeedButton1Click();
    void Button1Click();
    void ComboBox1KeyPress(int key);
};

extern TForm4 *Form4;
