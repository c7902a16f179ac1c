// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/AudioBackend.h"

#include "audio/Wave.h"
#include "resources/ClipNames.h"

#include <QFile>

namespace audio
{
namespace
{

AudioBackend *current = nullptr;

std::vector<Clip> loadClips()
{
    std::vector<Clip> clips;
    for (const char *name : clipNames) {
        QFile file(QStringLiteral(":/resources/%1.wav").arg(QLatin1String(name)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const auto wave = readWave(
            {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())});
        if (wave && wave->rate == outputRate)
            clips.push_back({QLatin1String(name), toStereo16(*wave)});
    }
    return clips;
}

} // namespace

void setAudioBackend(AudioBackend *backend)
{
    current = backend;
}

AudioBackend *audioBackend()
{
    return current;
}

void expect(const Expected &what)
{
    if (current)
        current->expect(what);
}

const Clip *findClip(const QString &name)
{
    // Never destroyed: the sound thread may still be writing a clip when the process ends
    // from inside Qt, say when the display goes away, and the static destructors run.
    static const std::vector<Clip> &clips = *new std::vector<Clip>(loadClips());
    for (const Clip &clip : clips) {
        if (clip.name.compare(name, Qt::CaseInsensitive) == 0)
            return &clip;
    }
    return nullptr;
}

} // namespace audio
