// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/MMSystem.h"

#include "audio/AudioBackend.h"

#include <cstring>

namespace
{

// Turns wave-style calls into calls on the installed audio back end, after checking their
// arguments. Without a back end, playing returns 0 and the other two calls report no driver. The
// tag's address alone identifies the program's module.
const char moduleTag = 0;

} // namespace

const HMODULE HInstance = &moduleTag;

BOOL PlaySoundA(const char *pszSound, HMODULE hmod, DWORD fdwSound)
{
    // Both bits of SND_RESOURCE must be set; 0x0004 alone is refused.
    if (!pszSound || hmod != HInstance || (fdwSound & SND_RESOURCE) != SND_RESOURCE)
        return 0;
    const audio::Clip *clip = audio::findClip(QString::fromLatin1(pszSound));
    audio::AudioBackend *backend = audio::audioBackend();
    if (!clip || !backend)
        return 0;
    backend->play(*clip);
    return 1;
}

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA *pwoc, UINT cbwoc)
{
    if (uDeviceID != WAVE_MAPPER || !pwoc || cbwoc < sizeof(WAVEOUTCAPSA))
        return MMSYSERR_INVALPARAM;
    audio::AudioBackend *backend = audio::audioBackend();
    if (!backend || !backend->deviceReady())
        return MMSYSERR_NODRIVER;
    std::memset(pwoc, 0, sizeof(WAVEOUTCAPSA));
    // The cleared last byte stays untouched, so the name ends in a zero.
    std::strncpy(pwoc->szPname, "Sound server", sizeof(pwoc->szPname) - 1);
    pwoc->wChannels = 2;
    pwoc->dwSupport = WAVECAPS_VOLUME;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume)
{
    audio::AudioBackend *backend = audio::audioBackend();
    if (hwo != WAVE_MAPPER)
        return MMSYSERR_INVALPARAM;
    if (!backend)
        return MMSYSERR_NODRIVER;
    // 0x8000FFFF sets left to 65535 and right to 32768.
    backend->setLevels(std::uint16_t(dwVolume & 0xFFFF), std::uint16_t(dwVolume >> 16));
    return MMSYSERR_NOERROR;
}
