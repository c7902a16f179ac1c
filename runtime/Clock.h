#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace rt
{

// A single-shot wake-up at a moment on the steady clock; arming it again moves it.
class Wakeup
{
public:
    virtual ~Wakeup() = default;
    virtual void arm(qint64 dueMsecs) = 0;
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
    virtual std::unique_ptr<Wakeup> createWakeup(std::function<void()> fire) = 0;
};

Clock &clock();

// What the timers do when the wall clock has been set, by the user or the time service.
void setWallClockListener(std::function<void()> listener);
// Called by a clock whose wall clock has been set.
void wallClockWasSet();

} // namespace rt
