// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/SoundServer.h"

#include "audio/AudioBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

SoundServer::SoundServer(Place place)
    : m_place(place), m_socket(m_dir.filePath(QStringLiteral("native")))
{
    if (place == Place::Own)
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
    // What is left of a start that failed, or of the server before.
    stop();
    QFile::remove(m_socket);
    const bool pipeWireHere = pipeWire() && m_place == Place::Own;
    if (!(pipeWireHere ? startPipeWire() : startPulseAudio()))
        return false;
    for (int i = 0; i < 200 && !QFile::exists(m_socket); ++i)
        QTest::qWait(25);
    if (!QFile::exists(m_socket))
        return false;
    if (!pipeWireHere)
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
    // Its clients' samples come and go through the socket, not shared memory: a server that
    // uses shared memory removes every other server's segment in /dev/shm whose owner it
    // cannot see, as from a PID namespace of its own, and a client that connects after that
    // gets silence for what the server hands it there. A server that uses none removes none.
    const QStringList arguments{"-n",
                                "-F",
                                script.fileName(),
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "--disallow-exit",
                                "--enable-memfd=no",
                                "--disable-shm=yes",
                                "--use-pid-file=no",
                                "--log-target=file:" + m_dir.filePath(QStringLiteral("pulse.log"))};
    // Its state, the volumes and mutes it restores per stream, is the test's own, not
    // carried over from the runs before nor shared with the user's own server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
    // The session bus takes one sound server's name; a far one stays off it.
    if (m_place == Place::Far)
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return startProcess(QStringLiteral("pulseaudio"), arguments, environment,
                        m_dir.filePath(QStringLiteral("pulseaudio-output.log")));
}

bool SoundServer::startProcess(const QString &program, const QStringList &arguments,
                               const QProcessEnvironment &environment, const QString &log)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(log);
    // Killed when the test ends, also by SIGKILL; one whose test ended before it got here ends.
    const pid_t test = ::getpid();
    process->setChildProcessModifier([test] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test)
            ::_exit(127);
    });
    process->start();
    if (!process->waitForStarted(5000))
        return false;
    m_processes.push_back(std::move(process));
    return true;
}

std::vector<pid_t> SoundServer::pids() const
{
    // A process that has ended was waited for, and has no id any more.
    std::vector<pid_t> ids;
    for (const auto &process : m_processes) {
        if (process->processId() > 0)
            ids.push_back(pid_t(process->processId()));
    }
    return ids;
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
    for (const char *program : {"pipewire", "wireplumber", "pipewire-pulse"}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // The session manager's restored volumes and mutes are the test's own as well.
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           m_dir.filePath(QStringLiteral("state")));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // The graph logs each cycle it found a stream late for, which a recording looks at,
        // and the PulseAudio interface each underflow of a stream, kept for a failure.
        if (program == QLatin1String("pipewire"))
            environment.insert(QStringLiteral("PIPEWIRE_DEBUG"), QStringLiteral("W,pw.node:I"));
        if (program == QLatin1String("pipewire-pulse"))
            environment.insert(QStringLiteral("PIPEWIRE_DEBUG"),
                               QStringLiteral("W,mod.protocol-pulse:I"));
        if (!startProcess(QLatin1String(program), {}, environment,
                          m_dir.filePath(QLatin1String(program) + ".log")))
            return false;
        // The session manager and the PulseAudio interface need the graph's socket.
        for (int i = 0; i < 200 && !QFile::exists(runtime + QStringLiteral("/pipewire-0")); ++i)
            QTest::qWait(25);
    }
    return true;
}

void SoundServer::stop()
{
    stalled();
    // The last started first; each is waited for, so that it is gone, not a zombie.
    for (auto process = m_processes.rbegin(); process != m_processes.rend(); ++process) {
        if ((*process)->processId() > 0)
            ::kill(pid_t((*process)->processId()), SIGCONT);
        (*process)->terminate();
        if (!(*process)->waitForFinished(5000)) {
            (*process)->kill();
            (*process)->waitForFinished();
        }
    }
    m_processes.clear();
}

void SoundServer::pause()
{
    for (pid_t pid : pids())
        ::kill(pid, SIGSTOP);
}

void SoundServer::resume()
{
    stalled();
    for (pid_t pid : pids())
        ::kill(pid, SIGCONT);
}

void SoundServer::stallInterface(int msecs)
{
    stalled();
    // The PulseAudio interface is the last process started; its main thread has its id.
    const pid_t thread =
        pipeWire() && !m_processes.empty() ? pid_t(m_processes.back()->processId()) : 0;
    // A thread of the test's own stops it, and being its tracer, alone may let it go again.
    m_stall = std::async(std::launch::async, [thread, msecs] {
        if (thread == 0 || ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0)
            return false;
        int status = 0;
        const bool stopped = ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0 &&
                             ::waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status);
        if (stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(msecs));
        return ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr) == 0 && stopped;
    });
}

bool SoundServer::stalled()
{
    return m_stall.valid() && m_stall.get();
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

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

std::vector<double> SoundServer::writeClicks(int count)
{
    std::vector<double> written;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "clicks");
    const auto wait = [&](const std::function<bool()> &until) {
        for (int i = 0; i < 1000 && !until(); ++i) {
            pa_mainloop_iterate(loop, 0, nullptr);
            QTest::qSleep(1);
        }
        return until();
    };
    pa_stream *stream = nullptr;
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    if (wait([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 22050, 2};
        stream = pa_stream_new(context, "click", &format, nullptr);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = 44 * 4;
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(-1);
        pa_stream_connect_playback(stream, "test_sink", &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr);
    }
    if (stream && wait([&] { return pa_stream_get_state(stream) == PA_STREAM_READY; })) {
        const std::vector<std::int16_t> click(441 * 2, 8000);
        for (int i = 0; i < count; ++i) {
            const double until = monotonicMs() + 150 + 50 * (i % 3);
            while (monotonicMs() < until) {
                pa_mainloop_iterate(loop, 0, nullptr);
                QTest::qSleep(1);
            }
            written.push_back(monotonicMs());
            pa_stream_write(stream, click.data(), click.size() * sizeof(click[0]), nullptr, 0,
                            PA_SEEK_RELATIVE);
            pa_mainloop_iterate(loop, 0, nullptr);
        }
        bool drained = false;
        pa_operation *drain = pa_stream_drain(
            stream, [](pa_stream *, int, void *done) { *static_cast<bool *>(done) = true; },
            &drained);
        wait([&] { return drained; });
        if (drain)
            pa_operation_unref(drain);
    }
    if (stream) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return written;
}

Recorder::~Recorder()
{
    // Whatever parec still says is for no one.
    QObject::disconnect(&m_parec, nullptr, nullptr, nullptr);
    m_parec.kill();
    m_parec.waitForFinished();
}

bool Recorder::start(const QString &server)
{
    QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec, [this] { take(); });
    QStringList arguments{"--raw",          "--latency-msec=20", "-d",          "test_sink.monitor",
                          "--format=s16le", "--rate=22050",      "--channels=2"};
    if (!server.isEmpty())
        arguments << QStringLiteral("--server=") + server;
    m_parec.start(QStringLiteral("parec"), arguments);
    if (!m_parec.waitForStarted(5000))
        return false;
    // A tenth of a second of silence first, so that what is played next is in it whole.
    while (m_bytes.size() < 22050 * 4 / 10 && m_parec.waitForReadyRead(2000))
        take();
    return !m_bytes.isEmpty();
}

void Recorder::take()
{
    const QByteArray more = m_parec.readAllStandardOutput();
    if (more.isEmpty())
        return;
    m_bytes += more;
    m_reads.emplace_back(m_bytes.size() / 4, monotonicMs());
}

Samples Recorder::stop(int msecs)
{
    // The event loop runs meanwhile: the program speaks to the sound server through it, and
    // each read is noted as it comes.
    QTest::qWait(msecs);
    take();
    m_parec.kill();
    m_parec.waitForFinished();
    Samples samples(std::size_t(m_bytes.size()) / 4 * 2);
    std::memcpy(samples.data(), m_bytes.constData(), samples.size() * 2);
    return samples;
}

double Recorder::frameMoment(qint64 frame) const
{
    constexpr double rate = 22050;
    double moment = std::numeric_limits<double>::infinity();
    for (const auto &[frames, at] : m_reads) {
        if (frames >= frame - qint64(0.25 * rate) && frames <= frame + qint64(0.25 * rate))
            moment = std::min(moment, at - double(frames - 1 - frame) / rate * 1000);
    }
    return moment;
}

Samples SoundServer::record(int msecs, const std::function<void()> &action)
{
    // The recorder's stream, by the name PipeWire's PulseAudio interface gives its node.
    const QString recorderNode = QStringLiteral("parec");
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        Recorder recorder;
        m_lastRecording.clear();
        if (!recorder.start(address()))
            return {};
        // Looked at from the recorder's first samples on: a new stream's first cycle is often
        // late, and lies before anything the action plays.
        const qint64 from = logSize(QStringLiteral("pipewire.log"));
        m_lastRecordingFrom = logSize(QStringLiteral("pipewire-pulse.log"));
        action();
        m_lastRecording = recorder.stop(msecs);
        QStringList late = lateNodes(from);
        if (late.isEmpty())
            return m_lastRecording;
        late.removeDuplicates();
        // When the machine stalls the recorder for a few tens of milliseconds, the graph drops
        // a cycle of it; such a recording tells nothing of the program. The program's stream
        // is late when the PulseAudio interface's thread that feeds it from what the program
        // wrote ahead was stalled, as it is on a machine too busy for a thread without real
        // time priority: a gap a listener hears, once, as the whole desktop's sound does then.
        // Late again and again it is the program's, in the pace it asks of the graph.
        const QString nodes = late.join(QLatin1String(", "));
        if (attempt == attempts && late != QStringList{recorderNode}) {
            QTest::qFail(qPrintable(QStringLiteral("PipeWire's graph found %1 late during each "
                                                   "of %2 recordings")
                                        .arg(nodes)
                                        .arg(attempts)),
                         __FILE__, __LINE__);
            return m_lastRecording;
        }
        qWarning("PipeWire's graph found %s late during recording %d of %d", qPrintable(nodes),
                 attempt, attempts);
        if (attempt == attempts)
            return m_lastRecording;
    }
}

qint64 SoundServer::logSize(const QString &log) const
{
    return QFileInfo(m_dir.filePath(log)).size();
}

QStringList SoundServer::lateNodes(qint64 from) const
{
    // A line of the graph's log reads "... (name-id) client too slow! rate:...".
    QStringList nodes;
    QFile log(m_dir.filePath(QStringLiteral("pipewire.log")));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(from))
        return nodes;
    const QByteArray tooSlow = ") client too slow!";
    for (const QByteArray &line : log.readAll().split('\n')) {
        const qsizetype end = line.indexOf(tooSlow);
        const qsizetype start = line.lastIndexOf('(', end);
        if (end < 0 || start < 0)
            continue;
        const QByteArray node = line.mid(start + 1, end - start - 1);
        const qsizetype id = node.lastIndexOf('-');
        nodes << QString::fromUtf8(id > 0 ? node.left(id) : node);
    }
    return nodes;
}

void SoundServer::keepEvidence() const
{
    QString place = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *row = QTest::currentDataTag())
        place += u'/' + QString::fromUtf8(row).replace(u'/', u'_');
    const QString test = QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                         (pipeWire() ? QStringLiteral("_pipewire") : QString());
    const QString dir = QDir::current().filePath(QStringLiteral("evidence/%1/%2").arg(test, place));
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    // The recording as a WAV file, to be listened to and looked at.
    QFile wav(dir + QStringLiteral("/recording.wav"));
    if (wav.open(QIODevice::WriteOnly)) {
        const auto le = [](quint32 value, int bytes) {
            QByteArray out;
            for (int i = 0; i < bytes; ++i)
                out += char(value >> (8 * i) & 0xFF);
            return out;
        };
        const auto dataBytes = quint32(m_lastRecording.size() * 2);
        wav.write("RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) +
                  le(22050, 4) + le(22050 * 4, 4) + le(4, 2) + le(16, 2) + "data" +
                  le(dataBytes, 4));
        wav.write(reinterpret_cast<const char *>(m_lastRecording.data()), dataBytes);
    }
    for (const QString &log : QDir(m_dir.path()).entryList({QStringLiteral("*.log")}))
        QFile::copy(m_dir.filePath(log), dir + u'/' + log);
    // The underflows the PulseAudio interface reported for the streams during the recording.
    QFile pulse(m_dir.filePath(QStringLiteral("pipewire-pulse.log")));
    QFile underflows(dir + QStringLiteral("/underflows.txt"));
    if (pulse.open(QIODevice::ReadOnly) && pulse.seek(m_lastRecordingFrom) &&
        underflows.open(QIODevice::WriteOnly)) {
        for (const QByteArray &line : pulse.readAll().split('\n')) {
            if (line.contains("UNDERFLOW"))
                underflows.write(line + '\n');
        }
    }
    qWarning("the recording and the sound server's logs are kept in %s", qPrintable(dir));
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

std::vector<qint64> onsets(const Samples &samples)
{
    std::vector<qint64> found;
    qint64 silent = 0;
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
        const bool sound = samples[2 * frame] != 0 || samples[2 * frame + 1] != 0;
        if (sound && silent >= 2205)
            found.push_back(qint64(frame));
        silent = sound ? 0 : silent + 1;
    }
    return found;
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

std::vector<qint64> starts(const Samples &recording, const Samples &clip, std::size_t frames)
{
    const std::size_t length = std::min(clip.size(), 2 * frames);
    std::vector<qint64> found;
    for (std::ptrdiff_t at = findPrefix(recording, clip, length, 0); at >= 0;
         at = findPrefix(recording, clip, length, std::size_t(at) + length))
        found.push_back(at / 2);
    return found;
}
