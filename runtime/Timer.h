#pragma once

#include "runtime/Clock.h"

#include <functional>
#include <memory>

// The timer component: calls its handler every interval milliseconds while it is enabled.
// Enabling it, or giving it another interval, starts its period afresh from that moment;
// assigning the value it already has changes nothing, so an enabled timer keeps its rhythm.
// Ticks keep coming while a modal window runs its own loop, but a handler that is still
// running (say, in a modal window of its own) is not entered again by its own timer.
class TTimer
{
  public:
    TTimer(unsigned interval, bool enabled, std::function<void()> onTimer);
    TTimer(const TTimer &) = delete;
    TTimer &operator=(const TTimer &) = delete;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    unsigned interval() const { return m_interval; }
    void setInterval(unsigned interval);

  private:
    void startPeriod();
    void tick();

    unsigned m_interval;
    bool m_enabled = false;
    bool m_inHandler = false;
    qint64 m_due = 0;
    std::function<void()> m_onTimer;
    std::unique_ptr<rt::Wakeup> m_wakeup;
};
