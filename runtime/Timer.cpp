// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/Timer.h"

#include "runtime/Application.h"

#include <QEvent>
#include <QWindow>

#include <cmath>

namespace
{

// Tells its timer whenever the window may have been hidden or seen again.
class WindowWatch : public QObject
{
public:
    WindowWatch(QWidget *window, std::function<void()> changed)
        : m_window(window), m_changed(std::move(changed))
    {
        window->installEventFilter(this);
        watchHandle();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
            // The window system's window exists from the first show on.
            watchHandle();
            m_changed();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void watchHandle()
    {
        if (QWindow *handle = m_window->windowHandle())
            handle->installEventFilter(this);
    }

    QWidget *m_window;
    std::function<void()> m_changed;
};

} // namespace

TTimer::TTimer(unsigned interval, bool enabled, std::function<void()> onTimer)
    : m_interval(interval), m_onTimer(std::move(onTimer)),
      m_wakeup(rt::clock().createWakeup([this] { tick(); }))
{
    setEnabled(enabled);
}

TTimer::~TTimer() = default;

void TTimer::showsIn(QWidget *window)
{
    m_window = window;
    m_seen = windowSeen();
    m_windowWatch = std::make_unique<WindowWatch>(window, [this] { windowSeenChanged(); });
}

bool TTimer::windowSeen() const
{
    if (!m_window)
        return true;
    const QWindow *handle = m_window->windowHandle();
    return m_window->isVisible() && !m_window->isMinimized() && (!handle || handle->isExposed());
}

void TTimer::windowSeenChanged()
{
    const bool seen = windowSeen();
    if (seen == m_seen)
        return;
    m_seen = seen;
    if (!m_enabled || !m_idle)
        return;
    // Seen again, the handler shows what is true now rather than at its next beat.
    if (seen)
        m_wake = std::min(m_wake, rt::clock().steadyMsecs());
    arm();
}

void TTimer::arm()
{
    if (m_idle && !windowSeen()) {
        if (m_due == never) {
            m_wakeup->disarm();
            return;
        }
        // The work due shows nothing of its own, and the window may be seen again only
        // through it, as a ring brings the window back: what the window shows is brought to
        // the present one beat before, as the handler would have found it on that beat.
        const double lastLook = m_due - m_interval;
        m_wakeup->arm(double(m_wake) < lastLook ? lastLook : m_due);
        return;
    }
    m_wakeup->arm(std::min(double(m_wake), m_due));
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
    if (m_onSwitch)
        m_onSwitch(enabled);
}

void TTimer::whenSwitched(std::function<void(bool enabled)> onSwitch)
{
    m_onSwitch = std::move(onSwitch);
}

void TTimer::setInterval(unsigned interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    if (m_enabled)
        startPeriod();
}

void TTimer::idleFor(double msecs, double dueMsecs)
{
    if (!m_enabled || m_interval == 0)
        return;
    const double now = rt::clock().steadyTime();
    constexpr qint64 last = std::numeric_limits<qint64>::max();
    m_idle = true;
    const double wake = std::ceil(now + std::max(0.0, msecs));
    m_wake = wake < double(last) ? qint64(wake) : last;
    // The handler's work is due at its moment to the nanosecond, not at the next whole
    // millisecond; a moment past what the clock counts in milliseconds never comes.
    const double due = now + std::max(0.0, dueMsecs);
    m_due = due < double(last) ? due : never;
    arm();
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
    m_due = never;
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
