#include "runtime/Timer.h"

#include "runtime/Application.h"

TTimer::TTimer(unsigned interval, bool enabled, std::function<void()> onTimer)
    : m_interval(interval), m_onTimer(std::move(onTimer)),
      m_wakeup(rt::clock().createWakeup([this] { tick(); }))
{
    setEnabled(enabled);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled) {
        if (enabled)
            forgetIdle();
        return;
    }
    m_enabled = enabled;
    if (enabled) {
        startPeriod();
    } else {
        m_idle = false;
        m_wakeup->disarm();
    }
}

void TTimer::setInterval(unsigned interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (m_enabled)
        startPeriod();
}

void TTimer::idleFor(qint64 msecs)
{
    if (!m_enabled || m_interval == 0)
        return;
    m_idle = true;
    m_wake = rt::clock().steadyMsecs() + qMax<qint64>(0, msecs);
    m_wakeup->arm(m_wake);
}

void TTimer::forgetIdle()
{
    if (!m_idle || !m_enabled)
        return;
    m_idle = false;
    m_beat = beatAfter(rt::clock().steadyMsecs());
    m_wake = m_beat;
    m_wakeup->arm(m_wake);
}

void TTimer::startPeriod()
{
    m_idle = false;
    // A timer with interval 0 never ticks.
    if (m_interval == 0) {
        m_wakeup->disarm();
        return;
    }
    m_beat = rt::clock().steadyMsecs() + m_interval;
    m_wake = m_beat;
    m_wakeup->arm(m_wake);
}

qint64 TTimer::beatAfter(qint64 moment) const
{
    if (m_beat > moment)
        return m_beat;
    return m_beat + ((moment - m_beat) / m_interval + 1) * m_interval;
}

void TTimer::tick()
{
    // A wake-up that was on its way when the timer was disabled does nothing.
    if (!m_enabled)
        return;
    const qint64 firedWake = m_wake;
    const bool wasIdle = m_idle;
    m_idle = false;
    if (!m_inHandler) {
        m_inHandler = true;
        rt::guarded(m_onTimer);
        m_inHandler = false;
    }
    // The handler may have disabled the timer, started a new period or said it is idle;
    // otherwise the next tick keeps the rhythm, skipping the beats a long handler or a sleep
    // has overrun.
    if (!m_enabled || m_interval == 0 || m_idle || m_wake != firedWake)
        return;
    const qint64 now = rt::clock().steadyMsecs();
    m_beat = beatAfter(wasIdle ? now : qMax(now, m_beat));
    m_wake = m_beat;
    m_wakeup->arm(m_wake);
}
