// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit4.h"

#include "audio/MMSystem.h"
#include "forms/Design.h"
#include "runtime/Application.h"

#include <QBitmap>
#include <QToolButton>

// Lets the user pick one of five numbered sounds and hear it, keeping the pick in the global
// SoundIndex. A change in the combo box stores the new index at once; the bell button and the
// Enter key both look it up with SoundOf and play the clip found there. OK only closes the window,
// since by then nothing is left to save.
std::uint8_t SoundIndex = 0;
TForm4 *Form4 = nullptr;

const TSound *SoundOf(std::uint8_t index)
{
    static constexpr TSound sounds[] = {{"ZdKuznica0", 200}, {"Gzvuk", 600}, {"chimes1", 650}};
    // The list offers five items but the table has three rows: picking "3" gives index 2 and
    // chimes1, picking "4" gives index 3 and nullptr, so callers must check the result.
    return index < std::size(sounds) ? &sounds[index] : nullptr;
}

namespace
{

// The bell picture, with the colour of its bottom-left pixel drawn transparent.
QIcon bellGlyph()
{
    QPixmap bell(QStringLiteral(":/resources/bell.bmp"));
    const QImage image = bell.toImage();
    bell.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, image.height() - 1))));
    return QIcon(bell);
}

} // namespace

TForm4::TForm4(QWidget *owner)
    : TForm(owner, QStringLiteral("Выбрать звук"), 652, 265, design::Form4::client)
{
    setObjectName(QStringLiteral("Form4"));
    ComboBox1 = new TComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    rt::setAccessibleName(ComboBox1, QStringLiteral("Звук"));
    ComboBox1->setGeometry(24, 24, 145, 21);
    ComboBox1->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                         QStringLiteral("4"), QStringLiteral("5")});
    // Adding the items made the first current; no item is, until the user picks one.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QStringLiteral("Выбрать"));

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAccessibleName(QStringLiteral("Послушать"));
    // A click on the bell leaves the focus where it was; from the keyboard, Enter in the combo box
    // does the same job.
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setGeometry(185, 18, 38, 33);
    SpeedButton1->setIcon(bellGlyph());
    SpeedButton1->setIconSize({32, 32});

    Button1 = new TButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(rt::designFont(rt::designSerif, 21));
    Button1->setGeometry(design::Form4::Button1);
    rt::setTabOrder({ComboBox1, Button1});

    // A new run starts from no choice; the tests make the windows more than once.
    SoundIndex = 0;
    // Connected after the set-up, so that clearing the box above cannot reach ComboBox1Change,
    // which would store -1 as 255 over the 0.
    connect(ComboBox1, &TComboBox::changed, this, rt::handler([this] { ComboBox1Change(); }));
    connect(ComboBox1, &TComboBox::keyPressed, this,
            rt::handler([this](int key) { ComboBox1KeyPress(key); }));
    connect(SpeedButton1, &QToolButton::clicked, this,
            rt::handler([this] { SpeedButton1Click(); }));
    connect(Button1, &QPushButton::clicked, this, rt::handler([this] { Button1Click(); }));
}

void TForm4::ComboBox1Change()
{
    SoundIndex = std::uint8_t(ComboBox1->itemIndex());
}

void TForm4::SpeedButton1Click()
{
    // An index without a clip plays nothing. SND_ASYNC returns at once, so the window stays usable
    // while the clip sounds.
    if (const TSound *sound = SoundOf(SoundIndex))
        PlaySoundA(sound->clip, HInstance, SND_RESOURCE | SND_ASYNC);
}

void TForm4::Button1Click()
{
    close();
}

void TForm4::ComboBox1KeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        SpeedButton1Click();
}
