// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "runtime/Clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>
#include <memory>

// The timer component: calls its handler every interval milliseconds while it is enabled.
// Enabling it, or giving it another interval, starts its period afresh from that moment;
// assigning the value it already has changes nothing, so an enabled timer keeps its rhythm.
// Ticks keep coming while a modal window runs its own loop, but a handler that is still
// running (say, in a modal window of its own) is not entered again by its own timer.
//
// A handler whose output cannot change for a while says so with idleFor: the ticks that
// could show nothing new are skipped and the next one comes exactly when the output can
// change. Enabling the timer again (which a change of the handler's inputs does), a new
// interval, or the wall clock being set forgets that, and the rhythm goes on as before.
//
// A timer may be told the window its handler shows things in: while that window is minimised
// or not on the screen, an idle timer sleeps on to the moment its handler says something else
// than the display is due, and ticks as soon as the window is seen again. It ticks once more
// a beat before that moment, so that what the window shows is of the present when the work
// due, which shows nothing itself, brings the window back.
class TTimer : private rt::WallClockListener
{
public:
    TTimer(unsigned interval, bool enabled, std::function<void()> onTimer);
    ~TTimer() override;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    unsigned interval() const { return m_interval; }
    void setInterval(unsigned interval);

    // Called by the handler: nothing it shows can change for msecs milliseconds, and nothing
    // but what it shows before dueMsecs (by default never). The wake-up for what it shows
    // comes at the first whole millisecond of the steady clock after that, the one for its
    // work due at that very moment; neither comes before.
    void idleFor(double msecs, double dueMsecs = std::numeric_limits<double>::infinity());

    // The window the handler shows things in.
    void showsIn(QWidget *window);

    // Called with the new state whenever the timer is enabled or disabled.
    void whenSwitched(std::function<void(bool enabled)> onSwitch);

private:
    void wallClockWasSet() override { forgetIdle(); }
    void startPeriod();
    void tick();
    void forgetIdle();
    // Arms the wake-up for the next moment the timer must tick at.
    void arm();
    bool windowSeen() const;
    void windowSeenChanged();
    // The first beat of the rhythm after the given moment.
    qint64 beatAfter(qint64 moment) const;

    unsigned m_interval;
    bool m_enabled = false;
    bool m_inHandler = false;
    bool m_idle = false;
    // A moment that never comes.
    static constexpr double never = std::numeric_limits<double>::infinity();
    // The next beat of the rhythm, and the moment the timer wakes: the beat, or later when idle;
    // while idle and the window is not seen, a beat before the handler's work is due, and then
    // the moment it is due.
    qint64 m_beat = 0;
    qint64 m_wake = 0;
    double m_due = never;
    std::function<void()> m_onTimer;
    std::function<void(bool)> m_onSwitch;
    std::unique_ptr<rt::Wakeup> m_wakeup;
    QPointer<QWidget> m_window;
    // Whether the window was seen when last looked at.
    bool m_seen = true;
    std::unique_ptr<QObject> m_windowWatch;
};
