// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/Wave.h"

#include <cstring>

namespace audio
{
namespace
{

// Turns the bytes of a RIFF/WAVE file into interleaved 16-bit stereo samples in two steps. The
// reader checks the sizes the file claims before it reads what they cover, and gives nothing for a
// malformed or unsupported file. Its result views the caller's bytes rather than copying them, so
// they must outlive it; the converter then makes samples that stand alone.
std::uint32_t le32(const std::uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

} // namespace

std::optional<Wave> readWave(std::span<const std::uint8_t> file)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // The RIFF size may claim less than the file holds, never more.
    const std::uint64_t riffEnd = std::uint64_t(le32(file.data() + 4)) + 8;
    if (riffEnd > file.size())
        return std::nullopt;
    const auto body = file.first(std::size_t(riffEnd));

    Wave wave;
    bool haveFormat = false;
    bool haveData = false;
    for (std::size_t at = 12; at + 8 <= body.size();) {
        const std::uint8_t *header = body.data() + at;
        const std::uint64_t size = le32(header + 4);
        if (at + 8 + size > body.size())
            return std::nullopt;
        const auto chunk = body.subspan(at + 8, std::size_t(size));
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The size is tested first, as the fields read below reach up to byte 15 of the chunk.
            if (size < 16 || le16(chunk.data()) != 1)
                return std::nullopt;
            wave.channels = le16(chunk.data() + 2);
            wave.rate = int(le32(chunk.data() + 4));
            wave.bits = le16(chunk.data() + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            wave.data = chunk;
            haveData = true;
        }
        // Chunks start at even offsets: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + std::size_t(size) + (size & 1);
    }
    // A rate too large for int has turned negative and fails here too.
    if (!haveFormat || !haveData || (wave.channels != 1 && wave.channels != 2) ||
        (wave.bits != 8 && wave.bits != 16) || wave.rate <= 0)
        return std::nullopt;
    const std::size_t frameBytes = std::size_t(wave.channels) * std::size_t(wave.bits / 8);
    if (wave.data.size() % frameBytes != 0)
        return std::nullopt;
    return wave;
}

std::vector<std::int16_t> toStereo16(const Wave &wave)
{
    const std::size_t bytesPerSample = std::size_t(wave.bits / 8);
    const std::size_t count = wave.data.size() / bytesPerSample;
    std::vector<std::int16_t> samples;
    samples.reserve(wave.channels == 1 ? count * 2 : count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = wave.data.data() + i * bytesPerSample;
        // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
        // 32512.
        const auto sample =
            bytesPerSample == 1 ? std::int16_t((p[0] - 128) * 256) : std::int16_t(le16(p));
        samples.push_back(sample);
        if (wave.channels == 1)
            samples.push_back(sample);
    }
    return samples;
}

} // namespace audio
