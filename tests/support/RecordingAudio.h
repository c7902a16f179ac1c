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

    // What the program told of plays to come, at its moment.
    struct Hint {
        audio::Expected expected;
        qint64 at;
    };

    bool hasDevice = true;
    QList<Play> plays;
    QList<Hint> hints;

    bool deviceReady() override { return hasDevice; }
    void setLevels(std::uint16_t left, std::uint16_t right) override
    {
        m_left = left;
        m_right = right;
    }
    void play(const audio::Clip &clip) override
    {
        plays.append({clip.name, m_time.now(), m_left, m_right});
    }
    void expect(const audio::Expected &what) override { hints.append({what, m_time.now()}); }

private:
    const VirtualTime &m_time;
    std::uint16_t m_left = audio::startLevel;
    std::uint16_t m_right = audio::startLevel;
};
