// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

using Samples = std::vector<std::int16_t>;

// Milliseconds on the monotonic clock, which QElapsedTimer counts on too.
double monotonicMs();

// Records the null sink's monitor, interleaved stereo 16-bit samples at 22050 Hz.
class Recorder
{
public:
    // Starts recording the null sink of the server at this address (the one PULSE_SERVER names
    // where none is given) and returns once the first samples have come in.
    bool start(const QString &server = {});
    // Keeps recording for msecs more, then stops and hands over the recording.
    Samples stop(int msecs);
    // When a frame of the recording was taken from the sink, on the monotonic clock: no frame
    // is read before it is taken, so each read of the half second around it bounds the moment
    // from above, and the earliest bound, from the read least held up, is within a few
    // milliseconds of it (where the sink renders ahead, up to its block earlier).
    double frameMoment(qint64 frame) const;

    ~Recorder();

private:
    void take();

    // Before the recorder, which fills them until it is gone.
    QByteArray m_bytes;
    // Each read: the frames recorded with it, and its moment.
    std::vector<std::pair<qint64, double>> m_reads;
    QProcess m_parec;
};

// A sound server of the test's own, whose default output is a null sink with no sound card
// behind it, on a private socket that PULSE_SERVER points this process and its children at:
// PulseAudio, or PipeWire with WirePlumber and its PulseAudio interface where
// BUDILNIK_SOUND_SERVER is "pipewire". Both keep a volume and mute per media role, as on a
// desktop. What is played is recorded from the null sink's monitor.
class SoundServer
{
public:
    // A far server is always PulseAudio, and leaves PULSE_SERVER alone: it stands at the far
    // end of an output of the test's own server, as a network's or a headset's would.
    enum class Place { Own, Far };
    explicit SoundServer(Place place = Place::Own);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Starts the server and waits for its socket; false if it did not come up.
    bool start();
    // Stops the server and waits until it is gone.
    void stop();
    // Stalls the server, which then accepts connections and answers nothing, and resumes it,
    // once a stall of its PulseAudio interface alone (below) has ended too.
    void pause();
    void resume();
    // Under PipeWire, stops the main thread of its PulseAudio interface alone for msecs, as a
    // busy machine may hold it up: the graph, and the interface's thread that feeds it the
    // streams, go on. Returns at once; stalled() waits for the thread to go on again and says
    // whether it was stopped.
    void stallInterface(int msecs);
    bool stalled();
    // Mutes the sounds of the media role "event", as a desktop's "system sounds" slider does,
    // for streams there and to come; false if the server would not take it.
    bool muteEventSounds();
    QString address() const { return QStringLiteral("unix:") + m_socket; }
    // Writes count clicks of 20 ms through a playback stream of the test's own to the null
    // sink, a part of a second apart, and returns the moments, on the monotonic clock, they
    // were written at. The stream asks the sink for 2 ms, as the program's does at a ring:
    // none sounds before it is written, and the earliest within a fraction of a block after,
    // so a recording's frames can be placed by them (Recorder::frameMoment less the least time
    // from a click's write to its onset).
    std::vector<double> writeClicks(int count);
    // Whether the server is PipeWire rather than PulseAudio.
    static bool pipeWire();
    // Records the null sink's monitor while the action runs and for msecs after it. Under
    // PipeWire, where the graph found the recorder late meanwhile, the recording is made again
    // with the action, up to three times; where it found any other stream late, the program's
    // say, the test fails naming it, since a listener would have heard that.
    Samples record(int msecs, const std::function<void()> &action);
    // Keeps the last recording, the server's logs and the streams' underflow reports in
    // evidence/<test>/<case>/ in the current directory, beside the test's output, and says
    // where; for a test that failed.
    void keepEvidence() const;

private:
    bool startServer();
    bool startPulseAudio();
    bool startPipeWire();
    // Starts one of the server's processes as a child of the test's own, which dies with the
    // test however it ends.
    bool startProcess(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment, const QString &log);
    // The process ids of the server's processes, each a child not yet waited for.
    std::vector<pid_t> pids() const;
    // The streams PipeWire's graph has found not done with a cycle when the next was due, from
    // a place in its log on, by their node names; none with PulseAudio.
    QStringList lateNodes(qint64 from) const;
    qint64 logSize(const QString &log) const;

    QTemporaryDir m_dir;
    Place m_place;
    Samples m_lastRecording;
    qint64 m_lastRecordingFrom = 0;
    QString m_socket;
    // In the order they were started.
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::future<bool> m_stall;
};

// The samples of one of the program's clips as they sound at these levels.
Samples expected(const QString &clip, std::uint16_t left, std::uint16_t right);

// Where the clip's samples stand in the recording, whole and unchanged, or -1.
std::ptrdiff_t find(const Samples &recording, const Samples &clip);

// How the clip sounds in the recording, in words, for a test that finds it not whole there.
QByteArray howItSounded(const Samples &recording, const Samples &clip);

// Where the clip's first samples stand in the recording (frames), each start once: its first
// 800 frames of sound, or as many as given, which finds a clip cut off sooner.
std::vector<qint64> starts(const Samples &recording, const Samples &clip, std::size_t frames = 800);

// The frames at which a sound starts after at least 100 ms of silence.
std::vector<qint64> onsets(const Samples &samples);

// The index of the first sample that is not silent, from a frame on, or -1.
std::ptrdiff_t firstSound(const Samples &samples, std::size_t from = 0);

bool silentFrom(const Samples &samples, std::size_t from);
