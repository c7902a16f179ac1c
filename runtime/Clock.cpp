#include "runtime/Clock.h"

#include <QTime>
#include <QTimer>

#include <time.h>

namespace rt
{
namespace
{

qint64 bootTimeMsecs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class SystemWakeup final : public Wakeup
{
  public:
    explicit SystemWakeup(std::function<void()> fire)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(fire));
    }
    // QTimer runs on the monotonic clock, which stops in sleep, so a wake-up armed before a
    // sleep comes one period after the machine wakes; readers then see the boot clock's time.
    void arm(qint64 dueMsecs) override
    {
        m_timer.start(int(qMax<qint64>(0, dueMsecs - bootTimeMsecs())));
    }
    void disarm() override { m_timer.stop(); }

  private:
    QTimer m_timer;
};

class SystemClock final : public Clock
{
  public:
    qint64 wallMsecsOfDay() const override { return QTime::currentTime().msecsSinceStartOfDay(); }
    qint64 steadyMsecs() const override { return bootTimeMsecs(); }
    std::unique_ptr<Wakeup> createWakeup(std::function<void()> fire) override
    {
        return std::make_unique<SystemWakeup>(std::move(fire));
    }
};

SystemClock systemClock;
Clock *current = &systemClock;

} // namespace

Clock &clock()
{
    return *current;
}

void setClock(Clock *clock)
{
    current = clock ? clock : &systemClock;
}

} // namespace rt
