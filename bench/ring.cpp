// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Measures the alarm from the inside, on the real clock and the real sound server: the
// program's own windows and timers, with the sound back end wrapped to note when each play
// is called, and the sound server's monitor recorded to see when each clip starts sounding.
// Prints, one figure a line: "offset <ms>" (the least time from a click of known moment to its
// onset: the monitor's mapping's own error, taken off every onset, unless the graph's clock
// places the frames), then "ring <ms late>", "sound <ms late>", "repeat <index> <interval>",
// "call <ms>", "latency <ms>", with the graph's clock "cycle <ms>" (the cycle that carried the
// ring's first sample) and "click <ms>" from each click's write to its onset, and for previews
// clicked with the stream closed, "preview <ms>" from the click's play call to its first sample.

#include "GraphMonitor.h"
#include "Monitor.h"
#include "audio/AudioBackend.h"
#include "audio/PulseBackend.h"
#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit4.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Play {
    QString clip;
    double at;
    double took;
};

class TimedBackend final : public audio::AudioBackend
{
public:
    bool deviceReady() override { return m_sound.deviceReady(); }
    void setLevels(std::uint16_t left, std::uint16_t right) override
    {
        m_sound.setLevels(left, right);
    }
    void play(const audio::Clip &clip) override
    {
        const double at = bootMs();
        m_sound.play(clip);
        plays.push_back({clip.name, at, bootMs() - at});
    }
    void expect(const audio::Expected &what) override { m_sound.expect(what); }
    std::vector<Play> plays;

private:
    audio::PulseBackend m_sound{ProgramName};
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    TimedBackend sound;
    audio::setAudioBackend(&sound);
    // On PipeWire, BENCH_MONITOR=graph places the frames by the graph's own clock.
    GraphMonitor *graph = nullptr;
    std::unique_ptr<Recorder> monitor;
    if (const char *kind = std::getenv("BENCH_MONITOR"); kind && std::string(kind) == "graph")
        monitor.reset(graph = new GraphMonitor);
    else
        monitor = std::make_unique<Monitor>();
    const std::vector<double> clicks = monitor->writeClicks(24);
    CreateForms();
    Form1->show();

    std::mt19937 random(7);
    std::vector<double> due;
    std::vector<std::size_t> ringPlay;
    int round = 0;
    std::function<void()> next;
    // Each round: a random phase, a countdown of 1 to 2 seconds, the alarm rung for about a
    // second and a half, dismissed; the sound index goes round 0, 1, 2.
    // Then previews, each after the stream has closed again.
    std::vector<std::size_t> previewPlay;
    std::function<void()> preview = [&] {
        if (previewPlay.size() == 6) {
            QApplication::quit();
            return;
        }
        previewPlay.push_back(sound.plays.size());
        Form4->SpeedButton1->click();
        QTimer::singleShot(2500, preview);
    };
    next = [&] {
        if (round == rounds) {
            QTimer::singleShot(2500, preview);
            return;
        }
        Form4->ComboBox1->setCurrentIndex(round % 3);
        const int phase = std::uniform_int_distribution<int>(0, 999)(random);
        QTimer::singleShot(phase, [&] {
            // The span as typed, in whole milliseconds, is the one the alarm counts down.
            const int spanMs = std::uniform_int_distribution<int>(1000, 2000)(random);
            Form1->Edit3->setText(QString::number(spanMs / 1000.0, 'f', 3));
            due.push_back(bootMs() + spanMs);
            Form1->Button1->click();
        });
    };
    QObject::connect(Form2, &QDialog::finished, [&] {
        ++round;
        QTimer::singleShot(800, next);
    });
    struct Shown : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Show)
                onShow();
            return false;
        }
    } shown;
    shown.onShow = [&] {
        ringPlay.push_back(sound.plays.size() - 1);
        QTimer::singleShot(1500, [] { Form2->Button1->click(); });
    };
    Form2->installEventFilter(&shown);
    QTimer::singleShot(1000, next);
    QApplication::exec();

    const Recorder::Heard sounded = monitor->heard(clicks);
    const std::vector<double> &heard = sounded.onsets;
    const std::vector<double> cycles = graph ? graph->cycles() : std::vector<double>();
    if (graph) {
        for (double at : clicks)
            std::printf("click %.3f\n", firstOnsetAfter(heard, at) - at);
    }
    std::printf("offset %.3f\n", sounded.offset);
    for (std::size_t r = 0; r < ringPlay.size(); ++r) {
        const Play &ring = sound.plays[ringPlay[r]];
        std::printf("ring %.3f\n", ring.at - due[r]);
        const double onset = firstOnsetAfter(heard, ring.at);
        std::printf("sound %.3f\nlatency %.3f\n", onset - due[r], onset - ring.at);
        if (const auto at = std::find(heard.begin(), heard.end(), onset);
            at < heard.end() && !cycles.empty())
            std::printf("cycle %.3f\n", cycles[std::size_t(at - heard.begin())]);
        const std::size_t last = previewPlay.empty() ? sound.plays.size() : previewPlay.front();
        const std::size_t end = r + 1 < ringPlay.size() ? ringPlay[r + 1] : last;
        // The repeats after the first, whose interval is the clip's own.
        for (std::size_t i = ringPlay[r] + 2; i < end; ++i)
            std::printf("repeat %d %.3f\n", int(r % 3), sound.plays[i].at - sound.plays[i - 1].at);
    }
    for (std::size_t i : previewPlay)
        std::printf("preview %.3f\n",
                    firstOnsetAfter(heard, sound.plays[i].at) - sound.plays[i].at);
    for (const Play &p : sound.plays)
        std::printf("call %.4f\n", p.took);
    DestroyForms();
    audio::setAudioBackend(nullptr);
    return 0;
}
