// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/Clock.h"
#include "runtime/TestSeams.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <cerrno>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace rt
{
namespace
{

timespec bootTime()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts;
}

qint64 bootTimeMsecs()
{
    const timespec ts = bootTime();
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double bootTimeWithFraction()
{
    const timespec ts = bootTime();
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// A descriptor of the program's own, closed with its owner.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { close(m_fd); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    operator int() const { return m_fd; }

private:
    int m_fd;
};

// A timer file descriptor whose expiry the event loop watches.
class TimerFd
{
public:
    TimerFd(clockid_t clock, std::function<void(bool cancelled)> expired)
        : m_fd(timerfd_create(clock, TFD_NONBLOCK | TFD_CLOEXEC)),
          m_notifier(m_fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this, expired] {
            // Read first, so that a handler running a modal loop is not called again for
            // the same expiry.
            quint64 count = 0;
            const bool cancelled = read(m_fd, &count, sizeof(count)) < 0 && errno == ECANCELED;
            expired(cancelled);
        });
    }
    TimerFd(const TimerFd &) = delete;
    TimerFd &operator=(const TimerFd &) = delete;

    // Arms the timer for a moment, or with no flags for a span from now, rounded up to the
    // nanosecond and never shorter than one; false when the kernel refuses it.
    bool set(double msecs, int flags)
    {
        double seconds = std::floor(msecs / 1000);
        double nanoseconds = std::max(std::ceil((msecs - seconds * 1000) * 1e6), flags ? 0.0 : 1.0);
        if (nanoseconds >= 1e9) {
            seconds += 1;
            nanoseconds = 0;
        }
        itimerspec expiry{};
        expiry.it_value.tv_sec = time_t(seconds);
        expiry.it_value.tv_nsec = long(nanoseconds);
        return timerfd_settime(m_fd, flags, &expiry, nullptr) == 0;
    }
    void disarm()
    {
        const itimerspec never{};
        timerfd_settime(m_fd, 0, &never, nullptr);
    }

private:
    // The notifier goes before the descriptor it watches is closed.
    Descriptor m_fd;
    QSocketNotifier m_notifier;
};

// Wakes at a moment of the boot clock, exactly, and at once after a sleep that passed it.
// Should the kernel refuse that, as an interposed clock library may make it, the wake-up is
// armed for the span left instead, and failing that on a timer of the event loop: a wake-up
// is never lost.
class SystemWakeup final : public Wakeup
{
public:
    explicit SystemWakeup(std::function<void()> fire)
        : m_timer(CLOCK_BOOTTIME, [fire](bool) { fire(); })
    {
        m_fallback.setSingleShot(true);
        m_fallback.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_fallback, &QTimer::timeout, &m_fallback, std::move(fire));
    }
    void arm(double dueMsecs) override
    {
        m_fallback.stop();
        if (m_timer.set(dueMsecs, TFD_TIMER_ABSTIME))
            return;
        const double span = std::max(dueMsecs - bootTimeWithFraction(), 0.0);
        if (!m_timer.set(span, 0))
            m_fallback.start(
                int(std::min(std::ceil(span), double(std::numeric_limits<int>::max()))));
    }
    void disarm() override
    {
        m_fallback.stop();
        m_timer.disarm();
    }

private:
    TimerFd m_timer;
    QTimer m_fallback;
};

// Tells the listeners when the wall clock has been set: a timer on the wall clock, set for a
// far moment, is cancelled by the kernel whenever the clock is set.
class WallClockWatch : public QObject
{
public:
    explicit WallClockWatch(QObject *application)
        : QObject(application), m_timer(CLOCK_REALTIME, [this](bool cancelled) {
              if (cancelled)
                  wallClockWasSet();
              arm();
          })
    {
        arm();
    }

private:
    void arm()
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        m_timer.set((qint64(now.tv_sec) + 10 * 365 * 86400) * 1000,
                    TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
    }
    TimerFd m_timer;
};

class SystemClock final : public Clock
{
public:
    qint64 wallMsecsOfDay() const override { return QTime::currentTime().msecsSinceStartOfDay(); }
    qint64 steadyMsecs() const override { return bootTimeMsecs(); }
    double steadyTime() const override { return bootTimeWithFraction(); }
    std::unique_ptr<Wakeup> createWakeup(std::function<void()> fire) override
    {
        return std::make_unique<SystemWakeup>(std::move(fire));
    }
};

SystemClock systemClock;
Clock *current = &systemClock;

std::set<WallClockListener *> &listeners()
{
    static std::set<WallClockListener *> all;
    return all;
}

} // namespace

Clock &clock()
{
    return *current;
}

void setClock(Clock *clock)
{
    current = clock ? clock : &systemClock;
}

WallClockListener::WallClockListener()
{
    listeners().insert(this);
}

WallClockListener::~WallClockListener()
{
    listeners().erase(this);
}

void wallClockWasSet()
{
    // A copy: a listener may come or go while the others are told.
    const std::set<WallClockListener *> all = listeners();
    for (WallClockListener *listener : all) {
        if (listeners().count(listener))
            listener->wallClockWasSet();
    }
}

void watchWallClock(QObject *application)
{
    new WallClockWatch(application);
}

} // namespace rt
