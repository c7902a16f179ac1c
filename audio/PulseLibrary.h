// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <pulse/pulseaudio.h>

// The sound library's functions the back end calls, found when it is loaded rather than when
// the program starts: the library brings a dozen of its own (the sound file codecs among
// them), and mapping and linking them all at exec would take about 7 ms of the program's
// start-up.
namespace audio::pulse
{

#define BUDILNIK_PULSE_FUNCTIONS(F)                                                                \
    F(context_connect)                                                                             \
    F(context_disconnect)                                                                          \
    F(context_get_server_info)                                                                     \
    F(context_get_sink_info_by_index)                                                              \
    F(context_get_state)                                                                           \
    F(context_new_with_proplist)                                                                   \
    F(context_rttime_new)                                                                          \
    F(context_rttime_restart)                                                                      \
    F(context_set_state_callback)                                                                  \
    F(context_unref)                                                                               \
    F(operation_unref)                                                                             \
    F(proplist_free)                                                                               \
    F(proplist_new)                                                                                \
    F(proplist_sets)                                                                               \
    F(rtclock_now)                                                                                 \
    F(stream_begin_write)                                                                          \
    F(stream_cancel_write)                                                                         \
    F(stream_connect_playback)                                                                     \
    F(stream_disconnect)                                                                           \
    F(stream_get_device_index)                                                                     \
    F(stream_get_state)                                                                            \
    F(stream_get_timing_info)                                                                      \
    F(stream_new)                                                                                  \
    F(stream_set_buffer_attr)                                                                      \
    F(stream_set_state_callback)                                                                   \
    F(stream_unref)                                                                                \
    F(stream_update_timing_info)                                                                   \
    F(stream_write)                                                                                \
    F(threaded_mainloop_free)                                                                      \
    F(threaded_mainloop_get_api)                                                                   \
    F(threaded_mainloop_lock)                                                                      \
    F(threaded_mainloop_new)                                                                       \
    F(threaded_mainloop_set_name)                                                                  \
    F(threaded_mainloop_start)                                                                     \
    F(threaded_mainloop_stop)                                                                      \
    F(threaded_mainloop_unlock)                                                                    \
    F(usec_to_bytes)

// pulse::stream_write for pa_stream_write, and so on.
#define BUDILNIK_PULSE_DECLARE(name) extern decltype(&::pa_##name) name;
BUDILNIK_PULSE_FUNCTIONS(BUDILNIK_PULSE_DECLARE)
#undef BUDILNIK_PULSE_DECLARE

// Loads the library, once, and finds each function; false where the library or one of the
// functions is missing, and then none is set. Safe from any thread.
bool load();

// For a test of the back end against stand-ins of its own: load() takes the functions as they
// are set at its first call and loads nothing. Called before that.
void assumeLoaded();

} // namespace audio::pulse
