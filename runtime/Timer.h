#pragma once

#include "runtime/Clock.h"

#include <functional>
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
class TTimer : private rt::WallClockListener
{
public:
    TTimer(unsigned interval, bool enabled, std::function<void()> onTimer);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    unsigned interval() const { return m_interval; }
    void setInterval(unsigned interval);

    // Called by the handler: nothing it shows can change for msecs milliseconds.
    void idleFor(qint64 msecs);

private:
    void wallClockWasSet() override { forgetIdle(); }
    void startPeriod();
    void tick();
    void forgetIdle();
    // The first beat of the rhythm after the given moment.
    qint64 beatAfter(qint64 moment) const;

    unsigned m_interval;
    bool m_enabled = false;
    bool m_inHandler = false;
    bool m_idle = false;
    // The next beat of the rhythm, and the moment the timer wakes: the beat, or later when idle.
    qint64 m_beat = 0;
    qint64 m_wake = 0;
    std::function<void()> m_onTimer;
    std::unique_ptr<rt::Wakeup> m_wakeup;
};
