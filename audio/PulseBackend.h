#pragma once

#include "audio/AudioBackend.h"

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace audio
{

// Sounds the clips through the desktop's sound server (PulseAudio, or PipeWire through
// pipewire-pulse) on one playback stream of the program's own. The stream is fed from the
// server's thread, so a play only hands the clip over and returns. The levels scale the
// samples themselves, so the system's volumes and other programs' streams are left alone.
// With no server the program is silent; each play while disconnected tries to connect
// again, and the clip sounds once the stream is up.
class PulseBackend final : public AudioBackend
{
public:
    PulseBackend();
    ~PulseBackend() override;
    PulseBackend(const PulseBackend &) = delete;
    PulseBackend &operator=(const PulseBackend &) = delete;

    bool deviceReady() override;
    void play(const Clip &clip, std::uint16_t left, std::uint16_t right) override;

private:
    enum class State { Disconnected, Connecting, Ready };

    void connectLocked();
    void disconnectLocked();
    void startLocked();
    void feedLocked(std::size_t bytes);
    void cancelDrainLocked();
    void setState(State state);

    static void onContextState(pa_context *context, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onStreamWrite(pa_stream *stream, std::size_t bytes, void *self);
    static void onDrained(pa_stream *stream, int success, void *self);

    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;

    // Under the loop's lock.
    State m_state = State::Disconnected;

    // The clip being played and where it stands; under the loop's lock.
    const Clip *m_clip = nullptr;
    std::size_t m_position = 0;
    std::uint16_t m_left = 0;
    std::uint16_t m_right = 0;
    bool m_pending = false;
    pa_operation *m_drain = nullptr;
    bool m_corked = true;
};

} // namespace audio
