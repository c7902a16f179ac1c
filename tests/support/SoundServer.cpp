// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/SoundServer.h"

#include "audio/AudioBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <csignal>
#include <cstring>

SoundServer::SoundServer() : m_socket(m_dir.filePath(QStringLiteral("native")))
{
    qputenv("PULSE_SERVER", address().toUtf8());
}

SoundServer::~SoundServer()
{
    stop();
}

bool SoundServer::start()
{
    if (startServer())
        return true;
    // What the server said, for whoever reads the test's output.
    for (const QString &log : QDir(m_dir.path()).entryList({QStringLiteral("*.log")})) {
        QFile file(m_dir.filePath(log));
        if (file.open(QIODevice::ReadOnly))
            qWarning("%s: %s", qPrintable(log), file.readAll().right(2000).constData());
    }
    return false;
}

bool SoundServer::startServer()
{
    QFile::remove(m_socket);
    if (!(pipeWire() ? startPipeWire() : startPulseAudio()))
        return false;
    for (int i = 0; i < 200 && !QFile::exists(m_socket); ++i)
        QTest::qWait(25);
    if (!QFile::exists(m_socket))
        return false;
    if (!pipeWire())
        return true;
    // PipeWire's null sink comes through its PulseAudio interface, as a desktop's would.
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {"load-module", "module-null-sink", "sink_name=test_sink",
                                          "rate=22050", "channels=2"});
    pactl.waitForFinished();
    // The default device is kept by the session manager, which may not be up yet.
    for (int i = 0; i < 200; ++i) {
        pactl.start(QStringLiteral("pactl"), {"set-default-sink", "test_sink"});
        pactl.waitForFinished();
        pactl.start(QStringLiteral("pactl"), {"get-default-sink"});
        pactl.waitForFinished();
        if (pactl.readAllStandardOutput().trimmed() == "test_sink")
            return true;
        QTest::qWait(25);
    }
    return false;
}

bool SoundServer::pipeWire()
{
    return qEnvironmentVariable("BUDILNIK_SOUND_SERVER") == QLatin1String("pipewire");
}

bool SoundServer::startPulseAudio()
{
    QFile script(m_dir.filePath(QStringLiteral("server.pa")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(
        ".fail\n"
        "load-module module-null-sink sink_name=test_sink rate=22050 channels=2 norewinds=1\n"
        "set-default-sink test_sink\n"
        "load-module module-stream-restore restore_device=false\n");
    script.write(
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
            .arg(m_socket)
            .toUtf8());
    script.close();
    const QStringList arguments{"-n",
                                "-F",
                                script.fileName(),
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--disallow-exit",
                                "--enable-memfd=no",
                                "--use-pid-file=no",
                                "--log-target=file:" + m_dir.filePath(QStringLiteral("pulse.log"))};
    // The volumes and mutes it keeps per stream are the test's own: in the user's state
    // directory every other server of every test would share them, and what one test set
    // would hold for the next.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral("pulseaudio"));
    process.setArguments(arguments);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return false;
    m_pids = {pid};
    return true;
}

bool SoundServer::startPipeWire()
{
    // The graph runs at the clips' rate, so that what is recorded can be compared sample for
    // sample; the PulseAudio interface listens where the tests look for it.
    const QString config = m_dir.filePath(QStringLiteral("config"));
    const auto write = [&](const QString &name, const QByteArray &text) {
        QDir().mkpath(QFileInfo(config + name).path());
        QFile file(config + name);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!write(QStringLiteral("/pipewire/pipewire.conf.d/test.conf"),
               "context.properties = {\n"
               "    default.clock.rate = 22050\n"
               "    default.clock.allowed-rates = [ 22050 ]\n"
               "}\n") ||
        !write(QStringLiteral("/pipewire/pipewire-pulse.conf.d/test.conf"),
               QStringLiteral("pulse.properties = { server.address = [ \"unix:%1\" ] }\n")
                   .arg(m_socket)
                   .toUtf8()))
        return false;
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_pids.clear();
    for (const char *program : {"pipewire", "wireplumber", "pipewire-pulse"}) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // The graph logs each cycle it found a stream late for, which a recording looks at.
        if (program == QLatin1String("pipewire"))
            environment.insert(QStringLiteral("PIPEWIRE_DEBUG"), QStringLiteral("W,pw.node:I"));
        process.setProcessEnvironment(environment);
        process.setProgram(QLatin1String(program));
        process.setStandardOutputFile(m_dir.filePath(QLatin1String(program) + ".log"));
        process.setStandardErrorFile(m_dir.filePath(QLatin1String(program) + ".log"));
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            return false;
        m_pids.push_back(pid);
        // The session manager and the PulseAudio interface need the graph's socket.
        for (int i = 0; i < 200 && !QFile::exists(runtime + QStringLiteral("/pipewire-0")); ++i)
            QTest::qWait(25);
    }
    return true;
}

void SoundServer::stop()
{
    for (auto pid = m_pids.rbegin(); pid != m_pids.rend(); ++pid) {
        ::kill(pid_t(*pid), SIGCONT);
        ::kill(pid_t(*pid), SIGTERM);
        for (int i = 0; i < 200 && ::kill(pid_t(*pid), 0) == 0; ++i)
            QTest::qWait(25);
    }
    m_pids.clear();
}

void SoundServer::pause()
{
    for (qint64 pid : m_pids)
        ::kill(pid_t(pid), SIGSTOP);
}

void SoundServer::resume()
{
    for (qint64 pid : m_pids)
        ::kill(pid_t(pid), SIGCONT);
}

bool SoundServer::muteEventSounds()
{
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "test");
    bool done = false;
    bool written = false;
    const auto wait = [&](const std::function<bool()> &until) {
        for (int i = 0; i < 500 && !until(); ++i) {
            pa_mainloop_iterate(loop, 0, nullptr);
            QTest::qSleep(2);
        }
        return until();
    };
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    if (wait([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
        pa_ext_stream_restore_info entry{};
        entry.name = "sink-input-by-media-role:event";
        pa_channel_map_init_stereo(&entry.channel_map);
        pa_cvolume_set(&entry.volume, 2, PA_VOLUME_NORM);
        entry.mute = 1;
        struct Result {
            bool *done;
            bool *written;
        } result{&done, &written};
        pa_operation *operation = pa_ext_stream_restore_write(
            context, PA_UPDATE_REPLACE, &entry, 1, 1,
            [](pa_context *, int success, void *userdata) {
                auto *r = static_cast<Result *>(userdata);
                *r->written = success != 0;
                *r->done = true;
            },
            &result);
        if (operation) {
            wait([&] { return done; });
            pa_operation_unref(operation);
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return written;
}

bool Recorder::start()
{
    m_parec.start(QStringLiteral("parec"), {"--raw", "--latency-msec=20", "-d", "test_sink.monitor",
                                            "--format=s16le", "--rate=22050", "--channels=2"});
    if (!m_parec.waitForStarted(5000))
        return false;
    // A tenth of a second of silence first, so that what is played next is in it whole.
    while (m_bytes.size() < 22050 * 4 / 10 && m_parec.waitForReadyRead(2000))
        m_bytes += m_parec.readAll();
    return !m_bytes.isEmpty();
}

Samples Recorder::stop(int msecs)
{
    // The event loop runs meanwhile: the program speaks to the sound server through it.
    QTest::qWait(msecs);
    m_bytes += m_parec.readAll();
    m_parec.kill();
    m_parec.waitForFinished();
    Samples samples(std::size_t(m_bytes.size()) / 2);
    std::memcpy(samples.data(), m_bytes.constData(), samples.size() * 2);
    return samples;
}

Samples SoundServer::record(int msecs, const std::function<void()> &action)
{
    // When PipeWire's graph runs late, as when the machine stalls for a few tens of
    // milliseconds, it drops a cycle of every stream, whatever was written to it; such a
    // recording tells nothing of the program, and is made again, with the action.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const int late = lateCycles();
        Recorder recorder;
        if (!recorder.start())
            return {};
        action();
        Samples recording = recorder.stop(msecs);
        if (lateCycles() == late)
            return recording;
        qWarning("PipeWire's graph ran late during recording %d of %d", attempt, attempts);
        if (attempt == attempts)
            return recording;
    }
}

int SoundServer::lateCycles() const
{
    QFile log(m_dir.filePath(QStringLiteral("pipewire.log")));
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("client too slow!")) : 0;
}

Samples expected(const QString &clip, std::uint16_t left, std::uint16_t right)
{
    Samples out = audio::findClip(clip)->samples;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        out[i] = std::int16_t(out[i] * std::int32_t(left) / 65535);
        out[i + 1] = std::int16_t(out[i + 1] * std::int32_t(right) / 65535);
    }
    return out;
}

std::ptrdiff_t firstSound(const Samples &samples, std::size_t from)
{
    for (std::size_t i = from - from % 2; i < samples.size(); ++i) {
        if (samples[i] != 0)
            return std::ptrdiff_t(i - i % 2);
    }
    return -1;
}

bool silentFrom(const Samples &samples, std::size_t from)
{
    return std::all_of(samples.begin() + std::ptrdiff_t(std::min(from, samples.size())),
                       samples.end(), [](std::int16_t v) { return v == 0; });
}

namespace
{

// 800 frames, 1600 samples, identify a clip, and each of its repeats.
constexpr std::size_t identifying = 2 * 800;

// Where the first `length` samples of the clip stand in the recording, from a sample on.
std::ptrdiff_t findPrefix(const Samples &recording, const Samples &clip, std::size_t length,
                          std::size_t from)
{
    const std::ptrdiff_t clipStart = firstSound(clip);
    for (std::ptrdiff_t at = firstSound(recording, from); at >= 0;
         at = firstSound(recording, std::size_t(at) + 2)) {
        const std::ptrdiff_t start = at - clipStart;
        if (start >= 0 && std::size_t(start) + length <= recording.size() &&
            std::equal(clip.begin() + clipStart, clip.begin() + std::ptrdiff_t(length),
                       recording.begin() + at))
            return start;
    }
    return -1;
}

} // namespace

std::ptrdiff_t find(const Samples &recording, const Samples &clip)
{
    return findPrefix(recording, clip, clip.size(), 0);
}

QByteArray howItSounded(const Samples &recording, const Samples &clip)
{
    const auto msecs = [](std::size_t samples) {
        return QByteArray::number(samples / 44.1, 'f', 1);
    };
    const auto silent = [](Samples::const_iterator from, Samples::const_iterator to) {
        return std::all_of(from, to, [](std::int16_t v) { return v == 0; });
    };
    const std::ptrdiff_t start = findPrefix(recording, clip, std::min(clip.size(), identifying), 0);
    if (start < 0 && firstSound(recording) < 0)
        return "the recording is silent";
    if (start < 0) {
        // How much of the clip's start is missing, if what follows is there: frame by frame
        // over its first tenth of a second, then in steps of 10 ms.
        for (std::size_t skip = 2; skip + identifying <= clip.size();
             skip += skip < 22050 * 2 / 10 ? 2 : 2 * 220) {
            const auto part = clip.begin() + std::ptrdiff_t(skip);
            if (!silent(part, part + identifying) &&
                std::search(recording.begin(), recording.end(), part, part + identifying) !=
                    recording.end())
                return "the recording lacks the clip's first " + msecs(skip) +
                       " ms, and has the next " + msecs(identifying) + " ms";
        }
        return "the clip is not in the recording";
    }
    std::size_t same = 0;
    while (same < clip.size() && std::size_t(start) + same < recording.size() &&
           clip[same] == recording[std::size_t(start) + same])
        ++same;
    if (same == clip.size())
        return "the clip sounds whole";
    const QByteArray told = "the clip's first " + msecs(same) + " ms sound";
    const std::size_t at = std::size_t(start) + same;
    if (at >= recording.size())
        return told + ", then the recording ends";
    // Where the rest of the clip goes on: later in the recording after a gap, or sooner with
    // a part of the clip left out.
    const std::size_t length = std::min(identifying, clip.size() - same);
    for (std::size_t shift = 2; shift < 22050 * 2; shift += 2) {
        const std::size_t later = at + shift;
        if (later + length <= recording.size() &&
            std::equal(clip.begin() + std::ptrdiff_t(same),
                       clip.begin() + std::ptrdiff_t(same + length),
                       recording.begin() + std::ptrdiff_t(later)))
            return told + ", then " + msecs(shift) + " ms of " +
                   (silent(recording.begin() + std::ptrdiff_t(at),
                           recording.begin() + std::ptrdiff_t(later))
                        ? "silence"
                        : "something else") +
                   ", then the rest";
        const std::size_t skipped = same + shift;
        if (skipped + length <= clip.size() &&
            std::equal(clip.begin() + std::ptrdiff_t(skipped),
                       clip.begin() + std::ptrdiff_t(skipped + length),
                       recording.begin() + std::ptrdiff_t(at)))
            return told + ", then " + msecs(shift) + " ms of it are left out";
    }
    return told + ", then something else";
}

std::vector<qint64> starts(const Samples &recording, const Samples &clip)
{
    // A repeat cuts the one before only after 200 ms, well beyond what identifies it.
    const std::size_t length = std::min(clip.size(), identifying);
    std::vector<qint64> found;
    for (std::ptrdiff_t at = findPrefix(recording, clip, length, 0); at >= 0;
         at = findPrefix(recording, clip, length, std::size_t(at) + length))
        found.push_back(at / 2);
    return found;
}
