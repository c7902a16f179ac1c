#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace audio
{

// A clip ready to play: interleaved stereo 16-bit frames at the output rate.
struct Clip {
    QString name;
    std::vector<std::int16_t> samples;
};

constexpr int outputRate = 22050;

// What sounds the clips: the sound server on the desktop, a recorder in the tests.
class AudioBackend
{
public:
    virtual ~AudioBackend() = default;
    // Whether the output device is there; waits at most waitMsecs for the sound server.
    virtual bool deviceReady(int waitMsecs) = 0;
    // Starts the clip from its first sample, cutting off the one sounding, at these levels.
    virtual void play(const Clip &clip, std::uint16_t left, std::uint16_t right) = 0;
};

// Installs the back end for the whole program; nullptr leaves the program silent.
void setAudioBackend(AudioBackend *backend);
AudioBackend *audioBackend();

// The program's embedded clips, decoded once at first use; nullptr for an unknown name.
const Clip *findClip(const QString &name);

} // namespace audio
