// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/VirtualTime.h"
#include "runtime/TestSeams.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const QEvent::Type advanceEvent = QEvent::Type(QEvent::registerEventType());

} // namespace

// A wake-up of the program that virtual time fires; only it reaches the queue.
class VirtualWakeup final : public rt::Wakeup
{
public:
    VirtualWakeup(VirtualTime &time, std::function<void()> fire)
        : m_time(time), m_fire(std::move(fire))
    {
    }
    ~VirtualWakeup() override { m_time.cancel(this); }
    // Virtual time runs in whole milliseconds: a wake-up between two comes at the later.
    void arm(double dueMsecs) override
    {
        constexpr qint64 last = std::numeric_limits<qint64>::max();
        m_time.schedule(this, dueMsecs < double(last) ? qint64(std::ceil(dueMsecs)) : last, m_fire);
    }
    void disarm() override { m_time.cancel(this); }

private:
    VirtualTime &m_time;
    std::function<void()> m_fire;
};

VirtualTime::VirtualTime(qint64 wallStartMsecsOfDay) : m_wallStart(wallStartMsecsOfDay)
{
    rt::setClock(this);
}

VirtualTime::~VirtualTime()
{
    rt::setClock(nullptr);
    // A test that failed already has said what went wrong; the actions it left are its echo.
    if (!QTest::currentTestFunction() || QTest::currentTestFailed())
        return;
    for (const Entry &e : m_queue) {
        if (!e.owner) {
            QTest::qFail(qPrintable(QStringLiteral("the action scheduled here for %1 ms never "
                                                   "ran: time stopped at %2 ms")
                                        .arg(e.due - steadyBase)
                                        .arg(m_now)),
                         e.scheduledAt.file, e.scheduledAt.line);
            return;
        }
    }
}

qint64 VirtualTime::wallMsecsOfDay() const
{
    constexpr qint64 day = 86400000;
    return ((m_wallStart + m_now + m_wallOffset) % day + day) % day;
}

std::unique_ptr<rt::Wakeup> VirtualTime::createWakeup(std::function<void()> fire)
{
    return std::make_unique<VirtualWakeup>(*this, std::move(fire));
}

void VirtualTime::schedule(const void *owner, qint64 steadyDue, std::function<void()> fire)
{
    cancel(owner);
    m_queue.push_back({steadyDue, m_order++, owner, std::move(fire), {}});
}

void VirtualTime::cancel(const void *owner)
{
    if (owner)
        std::erase_if(m_queue, [owner](const Entry &e) { return e.owner == owner; });
}

void VirtualTime::at(qint64 msecs, std::function<void()> action, CalledAt where)
{
    m_queue.push_back({steadyBase + msecs, m_order++, nullptr, std::move(action), where});
}

void VirtualTime::runUntil(qint64 msecs, CalledAt where)
{
    if (!run(msecs))
        QTest::qFail(qPrintable(QStringLiteral("the program ended itself at %1 ms, before the "
                                               "end of the run at %2 ms")
                                    .arg(m_now)
                                    .arg(msecs)),
                     where.file, where.line);
}

void VirtualTime::runUntilTheProgramEnds(qint64 msecs, CalledAt where)
{
    if (run(msecs))
        QTest::qFail(
            qPrintable(QStringLiteral("the program was still running at %1 ms").arg(msecs)),
            where.file, where.line);
}

bool VirtualTime::run(qint64 msecs)
{
    if (msecs <= m_now)
        return true;
    QEventLoop loop;
    m_loop = &loop;
    m_end = msecs;
    m_ending = false;
    m_modalLeftOpen = false;
    post();
    const bool quitByUs = loop.exec() == 1;
    m_loop = nullptr;
    if (!quitByUs) {
        // The program ended itself through QCoreApplication::exit, which leaves every later
        // event loop returning at once; a short run of the application's own loop clears that.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        QCoreApplication::exec();
    }
    return quitByUs;
}

void VirtualTime::post()
{
    QCoreApplication::postEvent(this, new QEvent(advanceEvent));
}

bool VirtualTime::event(QEvent *event)
{
    if (event->type() != advanceEvent)
        return QObject::event(event);
    if (!m_loop)
        return true;
    if (m_ending) {
        // Unwind the modal loops that are still open, innermost first, then stop.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            m_modalLeftOpen = true;
            modal->close();
            post();
        } else {
            m_loop->exit(1);
        }
        return true;
    }
    // Let the loop go round once more before time moves on, so that what the last step set
    // going (a window shown and activated, a repaint) has happened first.
    if (++m_settling < settlingRounds) {
        post();
        return true;
    }
    m_settling = 0;
    const auto next =
        std::min_element(m_queue.begin(), m_queue.end(), [](const Entry &a, const Entry &b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
    if (next == m_queue.end() || next->due - steadyBase > m_end) {
        m_now = std::max(m_now, m_end);
        m_ending = true;
        post();
        return true;
    }
    m_now = std::max(m_now, next->due - steadyBase);
    const std::function<void()> fire = std::move(next->fire);
    m_wakeups += next->owner != nullptr;
    m_queue.erase(next);
    // The next step is posted before the handler runs, so that a modal window the handler
    // opens keeps virtual time going in its own loop.
    post();
    fire();
    return true;
}
