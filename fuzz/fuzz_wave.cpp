// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Fuzzes the WAV reader: whatever the bytes, it reads nothing beyond them (the sanitizers
// watch), and what it accepts is consistent PCM that converts without surprises.

#include "audio/Wave.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto wave = audio::readWave({data, size});
    if (!wave)
        return 0;
    const bool inside =
        wave->data.data() >= data && wave->data.data() + wave->data.size() <= data + size;
    const std::size_t frameBytes = std::size_t(wave->channels) * std::size_t(wave->bits / 8);
    if (!inside || (wave->channels != 1 && wave->channels != 2) ||
        (wave->bits != 8 && wave->bits != 16) || wave->data.size() % frameBytes != 0)
        std::abort();
    if (audio::toStereo16(*wave).size() != wave->data.size() / frameBytes * 2)
        std::abort();
    return 0;
}
