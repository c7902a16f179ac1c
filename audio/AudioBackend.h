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

// What the windows expect of the sound to come, from when they tell it on.
struct Expected {
    enum class Kind {
        // No play: the countdown stopped, or the ring ended.
        Nothing,
        // A play is due in msecs milliseconds: the back end may get ready for it shortly
        // before, rather than stay ready all the while. Where the windows name its clip, the
        // back end starts it itself at that moment should the play come late, and takes the
        // play, when it comes, as already done.
        Play,
        // The clip just played comes again every msecs milliseconds from its start, until
        // another clip is played or nothing is expected: the back end may hand those plays to
        // the output ahead of time, and take a play of that clip when one of them is due as
        // already done.
        Repeats,
    };
    Kind kind = Kind::Nothing;
    double msecs = 0;
    const char *clip = nullptr;

    static Expected nothing() { return {}; }
    static Expected playIn(double msecs, const char *clip = nullptr)
    {
        return {Kind::Play, msecs, clip};
    }
    static Expected repeatsEvery(double msecs) { return {Kind::Repeats, msecs}; }
};

// What sounds the clips: the sound server on the desktop, a recorder in the tests.
class AudioBackend
{
public:
    virtual ~AudioBackend() = default;
    // Whether the output device is there, as far as the back end knows at this moment; it
    // never waits for the sound server, and learns of one in the background.
    virtual bool deviceReady() = 0;
    // The levels of the left and right channel of every later clip, from 0 (silent) to 65535
    // (full); startLevel until set.
    virtual void setLevels(std::uint16_t left, std::uint16_t right) = 0;
    // Starts the clip from its first sample, cutting off the one sounding.
    virtual void play(const Clip &clip) = 0;
    virtual void expect(const Expected &what) { Q_UNUSED(what); }
};

// Installs the back end for the whole program; nullptr leaves the program silent.
void setAudioBackend(AudioBackend *backend);
AudioBackend *audioBackend();
// Tells the installed back end, if any, what the windows now expect.
void expect(const Expected &what);

// The program's embedded clips, decoded once at first use; nullptr for an unknown name.
const Clip *findClip(const QString &name);

} // namespace audio
