// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

class QObject;

#include <functional>
#include <memory>

namespace rt
{

// A single-shot wake-up at a moment on the steady clock, in milliseconds with their fraction,
// never before it; arming it again moves it.
class Wakeup
{
public:
    virtual ~Wakeup() = default;
    virtual void arm(double dueMsecs) = 0;
    virtual void disarm() = 0;
};

// Every reading of time and every timer wake-up in the program goes through the clock,
// so that the tests can run the whole program in virtual time.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since local midnight on the wall clock, in [0, 86400000).
    virtual qint64 wallMsecsOfDay() const = 0;
    // Milliseconds on a clock that never jumps and keeps counting while the machine sleeps.
    virtual qint64 steadyMsecs() const = 0;
    // The same clock with the fraction of its millisecond.
    virtual double steadyTime() const { return double(steadyMsecs()); }
    virtual std::unique_ptr<Wakeup> createWakeup(std::function<void()> fire) = 0;
};

Clock &clock();

// Told when the wall clock has been set, by the user or the time service: every object of a
// subclass, from its construction to its destruction.
class WallClockListener
{
public:
    WallClockListener();
    virtual ~WallClockListener();
    WallClockListener(const WallClockListener &) = delete;
    WallClockListener &operator=(const WallClockListener &) = delete;
    virtual void wallClockWasSet() = 0;
};

// Called by a clock whose wall clock has been set: tells every listener.
void wallClockWasSet();

// Watches the system's wall clock for as long as the application object lives, and tells the
// listeners whenever it is set.
void watchWallClock(QObject *application);

} // namespace rt
