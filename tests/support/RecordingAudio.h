// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "audio/AudioBackend.h"
#include "support/VirtualTime.h"

#include <QList>

// Records every clip played, with the virtual time and both levels, instead of sounding it.
class RecordingAudio final : public audio::AudioBackend
{
public:
    struct Play {
        QString clip;
        qint64 at;
        std::uint16_t left;
        std::uint16_t right;
    };

    explicit RecordingAudio(const VirtualTime &time) : m_time(time)
    {
        audio::setAudioBackend(this);
    }
    ~RecordingAudio() override { audio::setAudioBackend(nullptr); }

    // What the program told of plays to come, at its moment: a play due in msecs (below zero,
    // none), or the clip just played repeating every msecs.
    struct Hint {
        bool repeats;
        double msecs;
        qint64 at;
    };

    bool hasDevice = true;
    QList<Play> plays;
    QList<Hint> hints;

    bool deviceReady() override { return hasDevice; }
    void play(const audio::Clip &clip, std::uint16_t left, std::uint16_t right) override
    {
        plays.append({clip.name, m_time.now(), left, right});
    }
    void expectPlayIn(double msecs) override { hints.append({false, msecs, m_time.now()}); }
    void repeatEvery(double msecs) override { hints.append({true, msecs, m_time.now()}); }

private:
    const VirtualTime &m_time;
};
