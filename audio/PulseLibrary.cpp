// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/PulseLibrary.h"

#include <dlfcn.h>

namespace audio::pulse
{

#define BUDILNIK_PULSE_DEFINE(name) decltype(&::pa_##name) name = nullptr;
BUDILNIK_PULSE_FUNCTIONS(BUDILNIK_PULSE_DEFINE)
#undef BUDILNIK_PULSE_DEFINE

namespace
{

bool assumed = false;

bool find()
{
    // The library's own name and version, never one from outside the program.
    void *library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    bool found = true;
#define BUDILNIK_PULSE_FIND(name)                                                                  \
    name = reinterpret_cast<decltype(name)>(dlsym(library, "pa_" #name));                          \
    found = found && name;
    BUDILNIK_PULSE_FUNCTIONS(BUDILNIK_PULSE_FIND)
#undef BUDILNIK_PULSE_FIND
    if (found)
        return true;
#define BUDILNIK_PULSE_CLEAR(name) name = nullptr;
    BUDILNIK_PULSE_FUNCTIONS(BUDILNIK_PULSE_CLEAR)
#undef BUDILNIK_PULSE_CLEAR
    dlclose(library);
    return false;
}

} // namespace

bool load()
{
    // The library stays loaded for the rest of the program.
    static const bool loaded = assumed || find();
    return loaded;
}

void assumeLoaded()
{
    assumed = true;
}

} // namespace audio::pulse
