// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace audio
{

// Plain PCM sound as a RIFF/WAVE file holds it; data points into that file.
struct Wave {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::span<const std::uint8_t> data;
};

// Reads a RIFF/WAVE file with 8-bit unsigned or 16-bit signed PCM, mono or stereo. Chunks
// may come in any order and unknown ones are skipped. A malformed or truncated file gives
// nothing; nothing is read beyond the bytes given.
std::optional<Wave> readWave(std::span<const std::uint8_t> file);

// The sound as interleaved stereo 16-bit samples; mono goes to both channels.
std::vector<std::int16_t> toStereo16(const Wave &wave);

} // namespace audio
