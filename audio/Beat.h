// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace audio
{

// The repeats of the clip sounding, on a beat, in frames from the clip's first: repeat n
// starts at start(n), the clip itself being repeat 0.
struct Beat {
    // Frames from the start of one repeat to the next, not whole in general; no repeats while 0.
    double periodFrames = 0;
    // The repeats up to this one are in the stream; those up to this one the program played.
    int written = 0;
    int called = 0;

    bool repeats() const { return periodFrames > 0; }
    std::int64_t start(int n) const { return std::llround(n * periodFrames); }
    // The repeat written that sounds at a frame: the last one to start at or before it.
    int at(std::int64_t frame) const;
    // The repeat that starts nearest a frame, written or not.
    int nearest(std::int64_t frame) const { return int(std::lround(double(frame) / periodFrames)); }
};

// Where the stream's frames sound by the clock, in frames from the first of the clip sounding
// and in microseconds on the clock, as the server's reports of where it reads place them.
struct StreamFrames {
    // When the clip's first frame was played, in microseconds on the clock; it sounds
    // soundsAfterUsecs later, once that is known from a report, or as it was written where it
    // is to sound.
    std::uint64_t playedAt = 0;
    std::uint64_t soundsAfterUsecs = 0;
    bool soundsAfterKnown = false;
    // The stream's write index, which every write leaves at the end of all the stream was
    // given, and where the last sound written ends.
    std::int64_t writeIndex = 0;
    std::int64_t soundEnd = 0;
    // Where the server last said it read, at that moment.
    std::int64_t readAt = 0;
    std::uint64_t readWhenUsecs = 0;
    // Where the server read when a clip was last written from the sample it plays next, if one
    // was: no later report can place the reading before that. One that does counts short, as
    // PipeWire's PulseAudio interface does for the rest of a stream's life once its main thread
    // was held up for longer than its queue of messages from the graph holds; the stream's
    // reports are then taken readLag frames further on.
    std::optional<std::int64_t> readFrom;
    std::int64_t readLag = 0;

    // A new stream, opened at that moment.
    static StreamFrames openedAt(std::uint64_t now);
    // Counts from a clip written at the sample the server plays next, at that moment.
    void startAtRead(std::uint64_t now);
    // Counts the frames from this one on instead, and when it sounds, by the clock.
    void countFrom(std::int64_t frame);
    // Frames played since the first, as the clock tells, and the frame the server reads next,
    // from its last report.
    std::int64_t sinceFirst(std::uint64_t now) const;
    std::int64_t read(std::uint64_t now) const;
    // Takes a report that the server had unread frames left before the write index, and that
    // its sink held sinkUsecs before sounding what it reads; returns the frame sounding.
    std::int64_t place(std::int64_t unread, std::uint64_t sinkUsecs, std::uint64_t now);
};

} // namespace audio
