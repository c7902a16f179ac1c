// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit3.h"

#include "audio/AudioBackend.h"
#include "forms/Design.h"
#include "runtime/Application.h"

#include <QGroupBox>
#include <QSlider>

TForm3 *Form3 = nullptr;

void SetWaveVolume(DWORD volume)
{
    WAVEOUTCAPSA caps;
    if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)) == MMSYSERR_NOERROR &&
        (caps.dwSupport & WAVECAPS_VOLUME) != 0)
        waveOutSetVolume(WAVE_MAPPER, volume);
}

namespace
{

// The level each step of the slider stands for, and the step it starts at: the level both
// channels start at.
constexpr int levelPerStep = 100;
constexpr int startStep = audio::startLevel / levelPerStep;

} // namespace

TForm3::TForm3(QWidget *owner)
    : TForm(owner, QStringLiteral("Громкость"), 305, 337, design::Form3::client)
{
    setObjectName(QStringLiteral("Form3"));
    GroupBox1 = new QGroupBox(QString::number(startStep), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(15, 16, 505, 57);

    TrackBar1 = new QSlider(Qt::Horizontal, GroupBox1);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setAccessibleName(QStringLiteral("Громкость"));
    TrackBar1->setGeometry(9, 20, 487, 25);
    TrackBar1->setRange(1, 600);
    TrackBar1->setValue(startStep);
    TrackBar1->setTickInterval(30);
    TrackBar1->setTickPosition(QSlider::TicksBelow);

    Button1 = new TButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(rt::designFont(rt::designSerif, 21));
    Button1->setGeometry(design::Form3::Button1);
    rt::setTabOrder({TrackBar1, Button1});

    // Connected after the start position is set: loading the window is not a change. Every
    // step, and the end of a drag, reports a change.
    connect(TrackBar1, &QSlider::valueChanged, this, rt::handler([this] { TrackBar1Change(); }));
    connect(TrackBar1, &QSlider::sliderReleased, this, rt::handler([this] { TrackBar1Change(); }));
    connect(Button1, &QPushButton::clicked, this, rt::handler([this] { Button1Click(); }));
}

void TForm3::TrackBar1Change()
{
    const auto level = WORD(TrackBar1->value() * levelPerStep);
    SetWaveVolume(DWORD(level) | DWORD(level) << 16);
    GroupBox1->setTitle(QString::number(TrackBar1->value()));
}

void TForm3::Button1Click()
{
    close();
}
