// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace audio
{

// A clip ready to play: interleaved stereo 16-bit frames at the output rate.
struct Clip {
    QString name;
    std::vector<std::int16_t> samples;
};

constexpr int outputRate = 22050;

// The level of both channels until the program sets one: the level it sets at start-up, so
// that a sound server found only later never sounds louder than the program meant.
constexpr std::uint16_t startLevel = 5000;

// What sounds the clips: the sound server on the desktop, a recorder in the tests.
class AudioBackend
{
public:
    virtual ~AudioBackend() = default;
    // Whether the output device is there, as far as the back end knows at this moment; it
    // never waits for the sound server, and learns of one in the background.
    virtual bool deviceReady() = 0;
    // Starts the clip from its first sample, cutting off the one sounding, at these levels.
    virtual void play(const Clip &clip, std::uint16_t left, std::uint16_t right) = 0;
    // A play is due in msecs milliseconds, or none is any longer when msecs is below zero: the
    // back end may get ready for it shortly before, rather than stay ready all the while.
    virtual void expectPlayIn(double msecs) { Q_UNUSED(msecs); }
    // The clip just played comes again every msecs milliseconds from its start, until another
    // clip is played or no play is expected any longer (expectPlayIn below zero): the back end
    // may hand those plays to the output ahead of time, and take a play of that clip when one
    // of them is due as already done.
    virtual void repeatEvery(double msecs) { Q_UNUSED(msecs); }

    // The levels of the left and right channel, from 0 (silent) to 65535 (full).
    std::uint16_t left = startLevel;
    std::uint16_t right = startLevel;
};

// Installs the back end for the whole program; nullptr leaves the program silent.
void setAudioBackend(AudioBackend *backend);
AudioBackend *audioBackend();
// Tells the installed back end, if any, that a play is due in msecs milliseconds, or, below
// zero, no longer.
void expectPlayIn(double msecs);
// Tells the installed back end, if any, that the clip just played repeats every msecs.
void repeatEvery(double msecs);

// The program's embedded clips, decoded once at first use; nullptr for an unknown name.
const Clip *findClip(const QString &name);

} // namespace audio
