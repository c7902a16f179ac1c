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
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        startPeriod();
    else
        m_wakeup->disarm();
}

void TTimer::setInterval(unsigned interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (m_enabled)
        startPeriod();
}

void TTimer::startPeriod()
{
    // A timer with interval 0 never ticks.
    if (m_interval == 0) {
        m_wakeup->disarm();
        return;
    }
    m_due = rt::clock().steadyMsecs() + m_interval;
    m_wakeup->arm(m_due);
}

void TTimer::tick()
{
    const qint64 firedDue = m_due;
    if (!m_inHandler) {
        m_inHandler = true;
        rt::guarded(m_onTimer);
        m_inHandler = false;
    }
    // The handler may have disabled the timer or started a new period; otherwise the next
    // tick keeps the rhythm, skipping the beats a long handler or a sleep has overrun.
    if (!m_enabled || m_due != firedDue || m_interval == 0)
        return;
    const qint64 now = rt::clock().steadyMsecs();
    m_due += m_interval;
    if (m_due <= now)
        m_due += ((now - m_due) / m_interval + 1) * m_interval;
    m_wakeup->arm(m_due);
}
