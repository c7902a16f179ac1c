// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "support/Program.h"

#include <QSlider>

#include <random>

// Days of random but reproducible use in virtual time, with the program's promises checked
// after every step: every countdown rings once at its due moment or not at all, the repeat
// follows its table, and what the user left in fields and dialogs stays there.
// BUDILNIK_SOAK_DAYS (default 4) and BUDILNIK_SOAK_SEED (default 1) choose the run.
namespace
{

// Milliseconds in 64 bits, so that the product for a long run stays exact: 30 days is
// 2,592,000,000, past the range of a 32-bit int.
constexpr qint64 second = 1000;
constexpr qint64 minute = 60 * second;
constexpr qint64 hour = 60 * minute;

// Drives the program at random and keeps a model of what it should show. Each act changes the
// program and the m_ fields alike, and the next step compares the two before it acts again, so a
// mismatch reported at step N usually stems from the act of step N - 1.
class Soak
{
public:
    Soak(Program &program, quint64 seed)
        : m_program(program), m_time(program.time), m_random(seed), m_alarm(*this)
    {
        // Showing Form2 is the model's only sign that an alarm rang. The filter goes when this
        // object is destroyed, so a Soak must not outlive its Program.
        Form2->installEventFilter(&m_alarm);
    }

    // Needs until to be at least a minute ahead of now: schedule() clamps to the time left before
    // m_windDownAt, and that bound must not be negative.
    void run(qint64 until)
    {
        // In the last minute the user closes whatever is open, one window after another; no
        // window may be left that cannot be closed. Nothing before it reaches past that minute.
        m_windDownAt = until - minute;
        schedule(0);
        m_time.at(m_windDownAt, [this] {
            m_windingDown = true;
            schedule(0);
        });
        m_time.runUntil(until);
        // If a step has already failed, its message stays, because check() keeps only the first
        // one.
        check(m_closedAll,
              QStringLiteral("a window could not be closed: %1 on top, %2 steps winding down")
                  .arg(modal() ? modal()->objectName() : QStringLiteral("none"))
                  .arg(m_windDownSteps));
    }

    // Empty as long as every check has held; otherwise the first broken promise with its time and
    // step.
    QString failure;
    int rings = 0;
    int steps = 0;

private:
    // Returns false for every event, so Form2 still receives what the watcher sees and behaves as
    // it would without it.
    struct RingWatcher : QObject {
        explicit RingWatcher(Soak &soak) : soak(soak) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                soak.rang();
            return false;
        }
        Soak &soak;
    };

    // Both ends are included, so an array of six is indexed with random(0, 5). The standard leaves
    // the distribution's algorithm open: a seed repeats its run with the same standard library,
    // not necessarily with another.
    qint64 random(qint64 from, qint64 to)
    {
        return std::uniform_int_distribution<qint64>(from, to)(m_random);
    }
    bool chance(int percent) { return random(1, 100) <= percent; }

    // Later mismatches would mostly be consequences of the first, so only that one is recorded and
    // the clock is stopped.
    void check(bool ok, const QString &what)
    {
        if (!ok && failure.isEmpty()) {
            failure =
                QStringLiteral("at %1 ms, step %2: %3").arg(m_time.now()).arg(steps).arg(what);
            m_time.stop();
        }
    }

    void schedule(qint64 delay)
    {
        // Ten seconds before the wind-down a pause of three hours is cut to 10,000 ms. Once
        // winding down, the upper bound would fall below zero, which std::clamp does not allow, so
        // the delay is then taken as it is.
        if (!m_windingDown)
            delay = std::clamp<qint64>(delay, 0, m_windDownAt - m_time.now());
        m_time.at(m_time.now() + delay, [this] { step(); });
    }

    // Half of the pauses last up to 5 seconds, 35 in 100 up to 10 minutes and the rest up to 3
    // hours, so that both quick clicks and long waits occur. Setting the lowest bit makes each one
    // odd: 4000 becomes 4001.
    qint64 pause()
    {
        const int kind = int(random(1, 100));
        if (kind <= 50)
            return random(100, 5 * second) | 1;
        if (kind <= 85)
            return random(5 * second, 10 * minute) | 1;
        return random(10 * minute, 3 * hour) | 1;
    }

    void step()
    {
        // A step still queued after a failure does nothing and queues no other, which ends the
        // chain.
        if (!failure.isEmpty())
            return;
        ++steps;
        checkState();
        QWidget *top = modal();
        // With no modal window left the chain of steps ends here. Without this mark run() reports
        // that a window stayed open.
        if (m_windingDown && !top) {
            m_closedAll = true;
            return;
        }
        // The next step is set up first: this one may open a modal window and stay in it.
        m_windDownSteps += m_windingDown;
        // At 101 ms a step, the last minute has room for more than 500 attempts at closing.
        schedule(m_windingDown ? 101 : pause());
        // Form2 goes through dismiss() even now, because that also checks the repeats. Any other
        // window is closed and taken off the model's stack directly.
        if (m_windingDown) {
            if (top == Form2)
                dismiss();
            else {
                top->close();
                m_windows.removeLast();
            }
        } else if (top == Form2)
            dismiss();
        else if (top)
            inDialog(top);
        else
            inMainWindow();
    }

    void checkState()
    {
        const qint64 now = m_time.now();
        // A countdown may be late only by 50 ms, counted from its due moment or from the end of a
        // sleep, whichever is later. Due at 10,000 with the machine waking at 60,000, it must have
        // rung by 60,050.
        check(!m_counting || now <= std::max(m_due, m_wokeAt) + 50,
              QStringLiteral("a countdown due at %1 has not rung").arg(m_due));
        const QStringList fields{Form1->Edit1->text(), Form1->Edit2->text(), Form1->Edit3->text()};
        check(fields == m_fields, QStringLiteral("the fields hold %1").arg(fields.join(u'|')));
        check(SoundIndex == m_soundIndex,
              QStringLiteral("SoundIndex is %1, not %2").arg(SoundIndex).arg(m_soundIndex));
        check(Form3->TrackBar1->value() == m_volume,
              QStringLiteral("the slider is at %1").arg(Form3->TrackBar1->value()));
        // While it rings the repeat sets its own interval; the model follows at the dismissal.
        if (!m_windows.contains(QStringLiteral("Form2")))
            check(Form1->Timer2.interval() == m_interval,
                  QStringLiteral("Timer2 is at %1 ms, not %2")
                      .arg(Form1->Timer2.interval())
                      .arg(m_interval));
        // Timer1 has to run exactly while a countdown does: not after a ring, nor after Button2.
        check(Form1->Timer1.enabled() == m_counting,
              QStringLiteral("Timer1 is %1").arg(Form1->Timer1.enabled()));
        // Compares object names. No modal window gives an empty name, which matches an empty
        // stack.
        const QString top = modal() ? modal()->objectName() : QString();
        check(top == (m_windows.isEmpty() ? QString() : m_windows.last()),
              QStringLiteral("%1 is on top").arg(top));
    }

    // One number in five gets a decimal comma. The digits after it are not padded, so 12 and 5
    // give "12,5", twelve and a half.
    QString number(qint64 from, qint64 to)
    {
        QString text = QString::number(random(from, to));
        if (chance(20))
            text += u',' + QString::number(random(0, 99));
        return text;
    }

    void inMainWindow()
    {
        const int what = int(random(1, 100));
        if (what <= 30) {
            // A countdown, mostly seconds to minutes, now and then hours, zero or negative.
            const QString h = chance(10) ? number(0, 4) : QStringLiteral("0");
            const QString m = chance(50) ? number(-2, 30) : QStringLiteral("0");
            const QString s = number(chance(10) ? -100 : 0, 300);
            // The model is updated after this call, so the ring must come from a later event even
            // when the countdown is due at once. Starting again replaces a running countdown, as
            // the model has only one due moment.
            startCountdown(h, m, s);
            m_fields = {h, m, s};
            const auto value = [](QString text) { return text.replace(u',', u'.').toDouble(); };
            // With at most two decimals the span is a whole number of milliseconds, and ceil(span
            // - 0.5) removes the floating-point error: 289.9999 gives 290. A negative total is due
            // now: -2 minutes and 90 seconds make -30,000, raised to 0.
            const long double span = value(h) * hour + value(m) * minute + value(s) * second;
            // The due moment in whole milliseconds of virtual time: the clock's resolution.
            m_due = m_time.now() + std::max<qint64>(0, qint64(std::ceil(span - 0.5L)));
            m_counting = true;
            m_wokeAt = 0;
        } else if (what <= 35) {
            // Each of these must bring up the error box. m_counting and m_due stay as they are, so
            // a refused start has to leave a running countdown alone.
            const QString bad[] = {"", "abc", "1e400", "1.5", "--1", QString(5000, u'9') + u'x'};
            const QString text = bad[random(0, 5)];
            type(Form1->Edit2, text);
            m_fields[1] = text;
            // Pushed before the click, because the click may stay inside the modal window while
            // further steps run and compare the stack. The menu items below follow the same order.
            m_windows << QStringLiteral("ErrorBox");
            click(Form1->Button1);
        } else if (what <= 45) {
            click(Form1->Button2);
            m_counting = false;
            m_fields = {"0", "0", "0"};
        } else if (what <= 55) {
            m_windows << QStringLiteral("Form3");
            Form1->N4->trigger();
        } else if (what <= 65) {
            m_windows << QStringLiteral("Form4");
            Form1->N5->trigger();
        } else if (what <= 70) {
            m_windows << QStringLiteral("MessageBox");
            Form1->N2->trigger();
        } else {
            outsideEvent();
        }
    }

    // What happens to the machine rather than in the program.
    void outsideEvent()
    {
        const int what = int(random(1, 100));
        if (what <= 30) {
            // The nap is cut so that the machine is awake again when the wind-down begins.
            const qint64 nap = std::min(random(1 * minute, 8 * hour), m_windDownAt - m_time.now());
            m_time.sleep(std::max<qint64>(0, nap));
            // From here a countdown that fell due during the sleep has its 50 ms to ring.
            m_wokeAt = m_time.now();
        } else if (what <= 60) {
            // Neither change of the wall clock touches the model: m_due is in virtual time, so a
            // countdown must ring at the same moment whatever the clock on the wall says.
            m_time.setWallClock(chance(50) ? hour : -hour);
        } else if (what <= 80) {
            m_time.setWallClock(random(-2 * 86400 * second, 2 * 86400 * second));
        }
    }

    // Works the slider or the combo box 70 times in 100 and leaves the dialog open. Otherwise, and
    // for the message boxes, it closes the window or lets something happen outside.
    void inDialog(QWidget *top)
    {
        if (top == Form3 && chance(70)) {
            const Qt::Key keys[] = {Qt::Key_Left,     Qt::Key_Right, Qt::Key_PageUp,
                                    Qt::Key_PageDown, Qt::Key_Home,  Qt::Key_End};
            const Qt::Key key = keys[random(0, 5)];
            QTest::keyClick(Form3->TrackBar1, key);
            const int step = (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
                                 ? Form3->TrackBar1->pageStep()
                                 : 1;
            // Repeats the slider's own arithmetic, with its ends at 1 and 600: Right at 600 stays
            // there.
            if (key == Qt::Key_Home)
                m_volume = 1;
            else if (key == Qt::Key_End)
                m_volume = 600;
            else
                m_volume = std::clamp(
                    m_volume + (key == Qt::Key_Right || key == Qt::Key_PageUp ? step : -step), 1,
                    600);
            return;
        }
        if (top == Form4 && chance(70)) {
            const QString choices[] = {"1", "2", "3", "4", "5", "x", "12"};
            const QString choice = choices[random(0, 6)];
            // Only a single digit can be chosen by index; "x" and "12" are no items and have to be
            // typed.
            if (chance(50) && choice.size() == 1 && choice[0].isDigit())
                Form4->ComboBox1->setCurrentIndex(choice.toInt() - 1);
            else
                type(Form4->ComboBox1->lineEdit(), choice);
            // findText gives -1 for a text that is no item, and in eight bits that is 255, the
            // value SoundIndex must then hold.
            const int item = Form4->ComboBox1->findText(choice);
            m_soundIndex = std::uint8_t(item);
            // Return must not close the dialog. Form4 stays on the model's stack, so the next
            // checkState() would notice.
            if (chance(30))
                QTest::keyClick(Form4->ComboBox1, Qt::Key_Return);
            return;
        }
        if (chance(20))
            outsideEvent();
        else {
            top->close();
            m_windows.removeLast();
        }
    }

    void rang()
    {
        const qint64 now = m_time.now();
        check(m_counting, QStringLiteral("an alarm rang with no countdown running"));
        // Not even a millisecond early, and late only within the allowance that checkState() uses.
        check(now >= m_due && now <= std::max(m_due, m_wokeAt) + 50,
              QStringLiteral("the alarm due at %1 rang at %2").arg(m_due).arg(now));
        ++rings;
        // Cleared at once, so a second ring for the same countdown fails the check above.
        m_counting = false;
        m_ringAt = now;
        // The ring start has played its clip just before it opened the window.
        m_playsAtRing = m_program.audio.plays.size() - 1;
        m_windows << QStringLiteral("Form2");
    }

    // Five ways to end the alarm, equally likely. The model takes Form2 off its stack without
    // looking; the next checkState() finds out whether the window really went.
    void dismiss()
    {
        const int way = int(random(0, 4));
        if (way == 0)
            click(Form2->Button1);
        else if (way == 1)
            QTest::keyClick(Form2->Button1, Qt::Key_Return);
        else if (way == 2)
            QTest::keyClick(Form2->Button1, Qt::Key_Space);
        else if (way == 3)
            Form2->close();
        else
            QTest::keyClick(Form2->Button1, Qt::Key_Escape);
        m_windows.removeLast();
        checkRepeats();
    }

    // The plays from the ring to now must follow the repeat table.
    void checkRepeats()
    {
        const auto &plays = m_program.audio.plays;
        QStringList want{QStringLiteral("Gzvuk@%1").arg(m_ringAt)};
        const qint64 now = m_time.now();
        qint64 at = m_ringAt + m_interval;
        // A repeat due in the very millisecond of the dismissal is not expected.
        while (at < now) {
            static const struct {
                int interval;
                const char *clip;
            } table[] = {{200, "ZdKuznica0"}, {600, "Gzvuk"}, {650, "chimes1"}};
            // An index of 3 or more, 255 included, has no row: the anvil clip is played and the
            // interval stays as it was.
            const bool own = m_soundIndex < 3;
            want << QStringLiteral("%1@%2")
                        .arg(QLatin1String(own ? table[m_soundIndex].clip : "ZdKuznica0"))
                        .arg(at);
            if (own)
                m_interval = table[m_soundIndex].interval;
            at += m_interval;
        }
        QStringList got;
        for (auto i = m_playsAtRing; i < plays.size(); ++i)
            got << QStringLiteral("%1@%2").arg(plays[i].clip).arg(plays[i].at);
        // A sleep while ringing delays the repeat; the table is then checked up to the sleep.
        if (m_wokeAt > m_ringAt)
            return;
        // Only the first six plays of each list are shown, so a difference further on appears as
        // two equal beginnings.
        check(got == want, QStringLiteral("repeat %1, not %2")
                               .arg(got.mid(0, 6).join(u' '), want.mid(0, 6).join(u' ')));
    }

    Program &m_program;
    VirtualTime &m_time;
    std::mt19937_64 m_random;
    RingWatcher m_alarm;
    QStringList m_fields{"0", "0", "0"};
    // The modal windows by object name, the topmost last. An alarm over an open volume dialog
    // gives Form3, Form2.
    QStringList m_windows;
    std::uint8_t m_soundIndex = 0;
    int m_volume = 50;
    // Outlives the alarm: the next ring waits for its first repeat as long as the last one left
    // it.
    unsigned m_interval = 200;
    bool m_counting = false;
    bool m_windingDown = false;
    bool m_closedAll = false;
    int m_windDownSteps = 0;
    qint64 m_windDownAt = 0;
    qint64 m_due = 0;
    // Virtual time at the end of the latest sleep; 0 stands for none.
    qint64 m_wokeAt = 0;
    qint64 m_ringAt = 0;
    qsizetype m_playsAtRing = 0;
};

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT
private slots:
    void days();
};

void SoakTest::days()
{
    const qint64 days = qEnvironmentVariableIsSet("BUDILNIK_SOAK_DAYS")
                            ? qEnvironmentVariableIntValue("BUDILNIK_SOAK_DAYS")
                            : 4;
    const quint64 seed = qEnvironmentVariableIsSet("BUDILNIK_SOAK_SEED")
                             ? qEnvironmentVariable("BUDILNIK_SOAK_SEED").toULongLong()
                             : 1;
    // A generator of its own picks the starting time of day, so this draw takes nothing from the
    // sequence that Soak uses.
    std::mt19937_64 start(seed);
    // Comes before the Soak, whose constructor already needs Form2.
    Program program(qint64(start() % (86400 * second)));
    Soak soak(program, seed);
    soak.run(days * 86400 * second);
    qInfo("seed %llu: %d steps, %d alarms in %lld simulated days", seed, soak.steps, soak.rings,
          days);
    QVERIFY2(soak.failure.isEmpty(),
             qPrintable(QStringLiteral("seed %1, %2").arg(seed).arg(soak.failure)));
    // A run in which no alarm rang would pass the other checks without having tested the main
    // promise.
    QVERIFY(soak.rings > 0);
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
