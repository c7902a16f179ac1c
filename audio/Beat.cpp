// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/Beat.h"

#include "audio/AudioBackend.h"

#include <algorithm>

namespace audio
{
namespace
{

// Keeps a clip's repeats and the stream's frames on the clock. A write moves the frame origin
// through startAtRead or countFrom. Each report then goes through place, which corrects playedAt
// and the reading position; sinceFirst and read carry these on by the clock until the next report.
constexpr std::int64_t usecsPerSecond = 1000000;

std::int64_t framesIn(std::uint64_t usecs)
{
    return std::int64_t(usecs * outputRate / usecsPerSecond);
}

} // namespace

int Beat::at(std::int64_t frame) const
{
    if (!repeats())
        return 0;
    // Starts are rounded, so this estimate can be one out: with a period of 2.4, frame 2 gives 0,
    // though repeat 1 starts at 2. The loops correct it.
    int n = std::min(written, int(double(frame) / periodFrames));
    while (n < written && start(n + 1) <= frame)
        ++n;
    while (n > 0 && start(n) > frame)
        --n;
    return n;
}

StreamFrames StreamFrames::openedAt(std::uint64_t now)
{
    StreamFrames frames;
    frames.playedAt = now;
    frames.readWhenUsecs = now;
    return frames;
}

void StreamFrames::startAtRead(std::uint64_t now)
{
    playedAt = now;
    soundsAfterUsecs = 0;
    soundsAfterKnown = false;
    writeIndex = 0;
    readAt = 0;
    readWhenUsecs = now;
    readFrom = 0;
}

void StreamFrames::countFrom(std::int64_t frame)
{
    // A negative frame wraps in the cast, and the unsigned addition then moves playedAt back.
    playedAt += std::uint64_t(std::llround(double(frame) * usecsPerSecond / outputRate));
    writeIndex -= frame;
    soundEnd -= frame;
    readAt -= frame;
    if (readFrom)
        *readFrom -= frame;
}

std::int64_t StreamFrames::sinceFirst(std::uint64_t now) const
{
    return now > playedAt ? framesIn(now - playedAt) : 0;
}

std::int64_t StreamFrames::read(std::uint64_t now) const
{
    return readAt + (now > readWhenUsecs ? framesIn(now - readWhenUsecs) : 0);
}

std::int64_t StreamFrames::place(std::int64_t unread, std::uint64_t sinkUsecs, std::uint64_t now)
{
    std::int64_t reading = writeIndex + readLag - unread;
    // With writeIndex 5000, no lag yet, 5200 unread and readFrom 0, the reading is -200, so
    // readLag becomes 200.
    if (readFrom && reading < *readFrom) {
        readLag += *readFrom - reading;
        reading = *readFrom;
    }
    // Later reports keep this first delay and shift playedAt instead.
    if (!soundsAfterKnown) {
        soundsAfterUsecs = sinkUsecs;
        soundsAfterKnown = true;
    }
    // The sound card's clock runs apart from ours: from the frame it sounds now, the frames to
    // come are placed by our clock again.
    const std::int64_t sounding = reading - framesIn(sinkUsecs);
    const std::int64_t at = std::int64_t(now);
    playedAt = std::uint64_t(std::max<std::int64_t>(
        at - sounding * usecsPerSecond / outputRate - std::int64_t(soundsAfterUsecs), 0));
    readAt = reading;
    readWhenUsecs = now;
    return sounding;
}

} // namespace audio
