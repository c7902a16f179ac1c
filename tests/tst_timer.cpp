// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/Application.h"
#include "runtime/SysUtils.h"
#include "runtime/TestSeams.h"
#include "runtime/Timer.h"
#include "support/Program.h"

#include <QDialog>
#include <QProcess>

#include <memory>
#include <vector>

#include <time.h>

namespace
{

// Schedules what a script says is done to the timer, steps like "30 on; 70 off; 80 =60":
// at a virtual time, enable ("on"), disable ("off"), set an interval ("=60"), let the machine
// sleep ("sleep=1000") or set the wall clock an hour on ("wall").
void play(VirtualTime &time, TTimer &timer, const QString &script)
{
    // Steps are parted by a semicolon and a space, and an empty script schedules nothing. The
    // calls here only queue the steps; they take effect once the virtual time is run.
    for (const QString &step : script.split(QStringLiteral("; "), Qt::SkipEmptyParts)) {
        const QString op = step.section(u' ', 1);
        // The step runs after this loop has moved on, so op is captured by value. The timer and
        // the time are held by reference and must outlive the run. What matches no word is taken
        // as "=60": the first character is dropped and the rest is the interval.
        time.at(step.section(u' ', 0, 0).toLongLong(), [&timer, &time, op] {
            if (op == QLatin1String("on"))
                timer.setEnabled(true);
            else if (op == QLatin1String("off"))
                timer.setEnabled(false);
            else if (op == QLatin1String("wall"))
                time.setWallClock(3600000);
            else if (op.startsWith(QLatin1String("sleep=")))
                time.sleep(op.section(u'=', 1).toLongLong());
            else
                timer.setInterval(op.mid(1).toUInt());
        });
    }
}

// A clock standing still at a moment between two milliseconds, which notes every moment a
// wake-up is armed for.
class StillClock final : public rt::Clock
{
public:
    // Installs itself as the program's clock for as long as it lives. A timer has to be declared
    // after it, so that the timer is destroyed first.
    explicit StillClock(double at) : m_at(at) { rt::setClock(this); }
    ~StillClock() override { rt::setClock(nullptr); }
    qint64 wallMsecsOfDay() const override { return 0; }
    // Cuts the fraction off: at 1000.25 this gives 1000, while steadyTime keeps the 1000.25.
    qint64 steadyMsecs() const override { return qint64(m_at); }
    double steadyTime() const override { return m_at; }
    std::unique_ptr<rt::Wakeup> createWakeup(std::function<void()> wake) override
    {
        // Each new wake-up replaces the function kept here, so a test that calls fire should have
        // one timer.
        fire = std::move(wake);
        struct Noted final : rt::Wakeup {
            std::vector<double> &armed;
            explicit Noted(std::vector<double> &a) : armed(a) {}
            void arm(double dueMsecs) override { armed.push_back(dueMsecs); }
            // Disarming goes into the same list as -1, so the last entry tells the present state:
            // a due moment or nothing armed.
            void disarm() override { armed.push_back(-1); }
        };
        return std::make_unique<Noted>(armed);
    }
    // Due moments in milliseconds, in the order of the calls. The wake-ups hold a reference to
    // this list.
    std::vector<double> armed;
    // The last wake-up's own work, to be run as the kernel would have it run.
    std::function<void()> fire;

private:
    double m_at;
};

// A reading of a clock of the system's, in milliseconds with their fraction.
double msecsOn(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

} // namespace

// The timer's rules, seen as the times at which its handler runs.
class TimerTest : public QObject
{
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void idleHandler_data();
    void idleHandler();
    void idleWakeMoment_data();
    void idleWakeMoment();
    void handlerChangesItsTimer_data();
    void handlerChangesItsTimer();
    void wakeUpOnItsWayWhenDisabledDoesNothing();
    void handlerInModalWindowIsNotReentered();
    void errorInHandlerIsShownAndTimerGoesOn();
    void theSystemClockCountsThroughASleep();
};

void TimerTest::rules_data()
{
    QTest::addColumn<unsigned>("interval");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<qint64>>("ticks");

    using T = QList<qint64>;
    QTest::newRow("ticks every interval") << 50u << "0 on" << T{50, 100, 150, 200};
    // The beats stay at multiples of 50: enabling at 120 does not move the next one from 150 to
    // 170.
    QTest::newRow("enabling an enabled timer keeps its rhythm")
        << 50u << "0 on; 30 on; 120 on" << T{50, 100, 150, 200};
    QTest::newRow("the interval it has already changes nothing")
        << 50u << "0 on; 30 =50; 130 =50" << T{50, 100, 150, 200};
    // The new period counts from the change: 30 + 60 = 90, then 150 and 210.
    QTest::newRow("another interval starts the period afresh")
        << 50u << "0 on; 30 =60" << T{90, 150, 210};
    QTest::newRow("disabling stops it, enabling starts afresh")
        << 50u << "0 on; 70 off; 80 on" << T{50, 130, 180};
    QTest::newRow("an interval set while disabled starts nothing")
        << 50u << "10 =20; 100 on" << T{120, 140, 160, 180, 200};
    QTest::newRow("interval 0 never ticks") << 0u << "0 on" << T{};
    // The sleep lasts from 60 to 1060. The beats from 100 to 1050 are made up for by a single late
    // tick at 1060, and the old rhythm goes on at 1100.
    QTest::newRow("a sleep skips the beats it overran")
        << 50u << "0 on; 60 sleep=1000" << T{50, 1060, 1100, 1150, 1200};
}

void TimerTest::rules()
{
    QFETCH(unsigned, interval);
    QFETCH(QString, script);
    QFETCH(QList<qint64>, ticks);

    VirtualTime time;
    QList<qint64> seen;
    // The timer is created disabled, so the script decides when its first period begins.
    TTimer timer(interval, false, [&] { seen.append(time.now()); });
    play(time, timer, script);
    // The run ends at the last expected tick, which shows up extra ticks before it. Where none is
    // expected, 1000 ms must pass in silence.
    time.runUntil(ticks.isEmpty() ? 1000 : ticks.last());
    QCOMPARE(seen, ticks);
}

void TimerTest::idleHandler_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<qint64>>("ticks");

    using T = QList<qint64>;
    // The handler says it is idle for 730 ms at its first tick only.
    QTest::newRow("the idle beats are skipped, the wake is exact") << "" << T{50, 780, 800, 850};
    // The wake planned for 780 is dropped and the next beat after 300 is 350, still a multiple of
    // 50.
    QTest::newRow("enabling again forgets it, the rhythm goes on")
        << "300 on" << T{50, 350, 400, 450};
    QTest::newRow("setting the wall clock forgets it") << "420 wall" << T{50, 450, 500, 550};
    // The idle time is dropped and the count starts at the change: 300 + 40 = 340.
    QTest::newRow("a new interval starts afresh") << "300 =40" << T{50, 340, 380, 420};
    QTest::newRow("disabled, it stays so") << "300 off" << T{50};
    QTest::newRow("disabled, it stays so when the wall clock is set")
        << "300 off; 400 wall" << T{50};
}

void TimerTest::idleHandler()
{
    QFETCH(QString, script);
    QFETCH(QList<qint64>, ticks);

    VirtualTime time;
    QList<qint64> seen;
    // The handler is given to the constructor of the very timer it calls, so it reaches it through
    // a pointer set afterwards. No tick comes before runUntil, so the pointer is set in time.
    TTimer *self = nullptr;
    TTimer timer(50, true, [&] {
        seen.append(time.now());
        if (seen.size() == 1)
            self->idleFor(730);
    });
    self = &timer;
    play(time, timer, script);
    // With a single expected tick, stopping at 50 would prove nothing; running to 2000 would
    // reveal a wake at 780 that had outlived the disabling.
    time.runUntil(ticks.size() > 1 ? ticks.last() : 2000);
    QCOMPARE(seen, ticks);
}

void TimerTest::idleWakeMoment_data()
{
    QTest::addColumn<double>("shownFor");
    QTest::addColumn<double>("dueIn");
    QTest::addColumn<double>("wake");

    // The clock reads 1000.25 ms.
    QTest::newRow("work due between two milliseconds is woken for at its moment")
        << 400.0 << 2.5 << 1002.75;
    // 1000.25 + 0.5 = 1000.75, rounded up to 1001, which is earlier than the work at 1002.75. The
    // earlier of the two moments wins, and the due one is not rounded.
    QTest::newRow("what is shown waits for the next whole millisecond") << 0.5 << 2.5 << 1001.0;
    QTest::newRow("work due now is woken for at once") << 400.0 << 0.0 << 1000.25;
    // The work is too far off to matter, so 1000.25 + 400 = 1400.25 is rounded up to 1401.
    QTest::newRow("work due past the clock's range waits for what is shown")
        << 400.0 << 1e300 << 1401.0;
}

void TimerTest::idleWakeMoment()
{
    QFETCH(double, shownFor);
    QFETCH(double, dueIn);
    QFETCH(double, wake);

    StillClock clock(1000.25);
    TTimer timer(50, true, [] {});
    timer.idleFor(shownFor, dueIn);
    // Creating the timer may arm a wake-up too, so the last entry is the one idleFor left behind.
    QCOMPARE(clock.armed.back(), wake);
}

void TimerTest::handlerChangesItsTimer_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<qint64>>("ticks");

    using T = QList<qint64>;
    // At its first tick, at 50 ms, the handler disables its timer or sets its interval.
    QTest::newRow("disabled") << "off" << T{50};
    QTest::newRow("interval 0") << "=0" << T{50};
    // The new period counts from the tick that set it: 50 + 80 = 130, then 210.
    QTest::newRow("another interval") << "=80" << T{50, 130, 210};
    QTest::newRow("the same interval") << "=50" << T{50, 100, 150, 200, 250};
}

void TimerTest::handlerChangesItsTimer()
{
    QFETCH(QString, change);
    QFETCH(QList<qint64>, ticks);

    VirtualTime time;
    QList<qint64> seen;
    TTimer *self = nullptr;
    TTimer timer(50, true, [&] {
        seen.append(time.now());
        // Later ticks are noted but change nothing, so the list shows the effect of one change.
        if (seen.size() > 1)
            return;
        if (change == QLatin1String("off"))
            self->setEnabled(false);
        else
            self->setInterval(change.mid(1).toUInt());
    });
    self = &timer;
    time.runUntil(250);
    QCOMPARE(seen, ticks);
}

void TimerTest::wakeUpOnItsWayWhenDisabledDoesNothing()
{
    // The kernel's wake-up may already wait in the event loop when a handler that comes
    // before it disables the timer.
    StillClock clock(1000.25);
    int ticks = 0;
    TTimer timer(50, true, [&] { ++ticks; });
    timer.setEnabled(false);
    // Runs the wake-up's function by hand after the disabling, so the timer has to check its own
    // state when woken and not rely on the disarming.
    clock.fire();
    QCOMPARE(ticks, 0);
}

void TimerTest::handlerInModalWindowIsNotReentered()
{
    VirtualTime time;
    QList<qint64> slow;
    QList<qint64> other;
    QDialog dialog;
    // The first tick, at 50, stays inside exec until the dialog closes at 320. The beats from 100
    // to 300 pass without a second call, and the next one is 350. The other timer goes on ticking
    // inside the dialog's loop.
    TTimer slowTimer(50, true, [&] {
        slow.append(time.now());
        if (slow.size() == 1)
            dialog.exec();
    });
    TTimer otherTimer(100, true, [&] { other.append(time.now()); });
    // Has to be queued before the run, because the handler does not return while the dialog is
    // open.
    time.at(320, [&] { dialog.close(); });
    time.runUntil(400);
    QCOMPARE(slow, (QList<qint64>{50, 350, 400}));
    QCOMPARE(other, (QList<qint64>{100, 200, 300, 400}));
    QVERIFY(!time.modalLeftOpen());
}

void TimerTest::errorInHandlerIsShownAndTimerGoesOn()
{
    QuietOffscreenLimits quiet;
    VirtualTime time;
    rt::setTitle(QStringLiteral("Будильник"));
    QList<qint64> ticks;
    QString shown;
    TTimer timer(100, true, [&] {
        ticks.append(time.now());
        if (ticks.size() == 1)
            throw rt::Exception(QStringLiteral("сбой"));
    });
    time.at(150, [&] {
        QWidget *box = modal();
        QVERIFY(box);
        shown = box->windowTitle() + u'|' + messageText(box);
        click(qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok));
    });
    time.runUntil(300);
    QCOMPARE(shown, QStringLiteral("Будильник|сбой"));
    QCOMPARE(ticks, (QList<qint64>{100, 200, 300}));
    QVERIFY(!time.modalLeftOpen());
}

void TimerTest::theSystemClockCountsThroughASleep()
{
    // The monotonic clock stops while the machine sleeps, the boot clock counts on: only sleep
    // sets them apart, and a time namespace whose boot clock is a day ahead shows the test a
    // machine that has slept for a day. Where the machine has not slept for hours, the test runs
    // itself again in one.
    constexpr double day = 86400000;
    const char *inNamespace = "BUDILNIK_TIME_NAMESPACE";
    if (msecsOn(CLOCK_BOOTTIME) - msecsOn(CLOCK_MONOTONIC) < day / 8) {
        QVERIFY2(!qEnvironmentVariableIsSet(inNamespace), "the boot clock is not a day ahead");
        const QStringList ahead{QStringLiteral("--time"), QStringLiteral("--boottime"),
                                QString::number(qint64(day / 1000))};
        QProcess probe;
        probe.start(QStringLiteral("unshare"), ahead + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("no time namespace of its own: ") +
                             QString::fromLocal8Bit(probe.readAllStandardError())));
        QProcess again;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(inNamespace), QStringLiteral("1"));
        again.setProcessEnvironment(environment);
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start(QStringLiteral("unshare"),
                    ahead + QStringList{QCoreApplication::applicationFilePath(),
                                        QLatin1String(QTest::currentTestFunction())});
        QVERIFY(again.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(again.readAll());
        QVERIFY2(again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0 &&
                     said.contains(QStringLiteral("PASS   : TimerTest::") +
                                   QLatin1String(QTest::currentTestFunction()) + u'('),
                 qPrintable(said));
        return;
    }
    // The countdown reads the boot clock.
    const double before = msecsOn(CLOCK_BOOTTIME);
    const double time = rt::clock().steadyTime();
    const qint64 msecs = rt::clock().steadyMsecs();
    const double after = msecsOn(CLOCK_BOOTTIME);
    QVERIFY2(before <= time && time <= after, qPrintable(QString::number(time - before)));
    QVERIFY2(qint64(before) <= msecs && double(msecs) <= after,
             qPrintable(QString::number(double(msecs) - before)));
    // A wake-up comes at a moment of the boot clock, not before.
    double woke = 0;
    const std::unique_ptr<rt::Wakeup> wakeup =
        rt::clock().createWakeup([&woke] { woke = msecsOn(CLOCK_BOOTTIME); });
    const double due = rt::clock().steadyTime() + 100;
    wakeup->arm(due);
    QTRY_VERIFY(woke > 0);
    QVERIFY2(woke >= due, qPrintable(QString::number(woke - due)));
}

// The dialog and the message box are widgets, so a full application object is needed.
QTEST_MAIN(TimerTest)
#include "tst_timer.moc"
