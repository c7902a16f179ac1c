// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "runtime/Clock.h"

#include <QObject>

#include <functional>
#include <vector>

class QEventLoop;

// Where in a test's source a call was made. std::source_location would do, but Debian 12's
// libstdc++ gives it to g++ alone, and the tests build with clang as well.
struct CalledAt {
    const char *file = __builtin_FILE();
    int line = __builtin_LINE();
};

// Runs the whole program in virtual time: every timer wake-up and every reading of the wall
// clock and of the countdown clock go through it. Time stands still while the event loop
// has events to deliver and jumps to the next due wake-up or scripted action otherwise, also
// inside the nested loops of modal windows. Times are milliseconds since the start.
class VirtualTime : public QObject, public rt::Clock
{
public:
    // The wall clock starts at this time of day.
    explicit VirtualTime(qint64 wallStartMsecsOfDay = 12 * 3600 * 1000);
    ~VirtualTime() override;

    qint64 now() const { return m_now; }
    // How many timer wake-ups have come so far: the program's wake-ups in virtual time.
    qint64 wakeups() const { return m_wakeups; }
    // Schedules a user action (or a look at the screen) at a virtual time. The test fails,
    // naming the line that scheduled it, where the action has not run when time is destroyed:
    // a check that never ran must not pass.
    void at(qint64 msecs, std::function<void()> action, CalledAt where = {});
    // Runs the event loop until virtual time reaches msecs. The test fails where the program
    // ended itself on the way, since the rest of its script then never ran. Modal windows
    // still open at the end are closed, so that a failing test cannot hang; modalLeftOpen()
    // then tells.
    void runUntil(qint64 msecs, CalledAt where = {});
    // Runs until the program ends itself, for a test that means it to; the test fails where
    // the program is still running at msecs.
    void runUntilTheProgramEnds(qint64 msecs, CalledAt where = {});
    bool modalLeftOpen() const { return m_modalLeftOpen; }
    // Ends the current runUntil at the present moment.
    void stop() { m_end = m_now; }

    // The user or the time service sets the wall clock by delta.
    void setWallClock(qint64 deltaMsecs)
    {
        m_wallOffset += deltaMsecs;
        rt::wallClockWasSet();
    }
    // The machine sleeps for msecs: both clocks go on, but nothing runs meanwhile.
    void sleep(qint64 msecs) { m_now += msecs; }

    qint64 wallMsecsOfDay() const override;
    qint64 steadyMsecs() const override { return steadyBase + m_now; }
    std::unique_ptr<rt::Wakeup> createWakeup(std::function<void()> fire) override;

protected:
    bool event(QEvent *event) override;

private:
    friend class VirtualWakeup;
    struct Entry {
        qint64 due;
        quint64 order;
        const void *owner;
        std::function<void()> fire;
        CalledAt scheduledAt;
    };
    // Runs until msecs; false when the program ended itself first.
    bool run(qint64 msecs);
    void schedule(const void *owner, qint64 steadyDue, std::function<void()> fire);
    void cancel(const void *owner);
    void post();

    // The countdown clock starts well away from zero, as a machine's boot clock does.
    static constexpr qint64 steadyBase = 5 * 86400000LL + 12345;
    qint64 m_now = 0;
    qint64 m_wallStart;
    qint64 m_wallOffset = 0;
    qint64 m_end = 0;
    quint64 m_order = 0;
    qint64 m_wakeups = 0;
    static constexpr int settlingRounds = 3;
    int m_settling = 0;
    bool m_ending = false;
    bool m_modalLeftOpen = false;
    QEventLoop *m_loop = nullptr;
    std::vector<Entry> m_queue;
};
