// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The program's sound interface: play one of its embedded clips, ask whether the output
// device can take a volume, and set that volume.

#include <cstdint>

using BOOL = int;
using UINT = unsigned;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT_PTR = std::uintptr_t;
using MMRESULT = UINT;
using HMODULE = const void *;
using HWAVEOUT = UINT_PTR;

// The program's own module, which holds its clips.
extern const HMODULE HInstance;

constexpr DWORD SND_ASYNC = 0x0001;
constexpr DWORD SND_RESOURCE = 0x00040004;

constexpr UINT WAVE_MAPPER = UINT(-1);
constexpr DWORD WAVECAPS_VOLUME = 0x0004;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[32];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
static_assert(sizeof(WAVEOUTCAPSA) == 52);

// Plays the clip of that name, found among the program's clips without regard to case, and
// returns at once while it sounds. A play stops the clip still sounding; a clip plays once,
// but where the sound back end was told the clip repeats on a beat and has handed that repeat
// to the output already, a play of it due then is that repeat, and starts nothing anew; so is
// the play of a clip the back end was told is due, once it has started it at its moment.
// A name that matches no clip plays nothing and returns FALSE.
BOOL PlaySoundA(const char *pszSound, HMODULE hmod, DWORD fdwSound);

// Describes the default output device (WAVE_MAPPER); MMSYSERR_NOERROR when it is there.
MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA *pwoc, UINT cbwoc);

// Sets the loudness of every later clip: the low word is the left channel and the high word
// the right, each from 0 (silent) to 65535 (full), as a linear factor.
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume);
