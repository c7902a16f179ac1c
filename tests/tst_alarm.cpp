// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "runtime/Controls.h"
#include "support/Program.h"

#include <QComboBox>

#include <functional>

namespace
{

// Turns the recorded plays, in the order they came, into text such as "Gzvuk@1000", the clip and
// the virtual millisecond it was played at, so that one comparison checks clips, times and number
// together.
QStringList plays(const RecordingAudio &audio)
{
    QStringList out;
    for (const auto &p : audio.plays)
        out << QStringLiteral("%1@%2").arg(p.clip).arg(p.at);
    return out;
}

// The user opens «Выбрать звук» at the given time, makes the choice and closes it.
void chooseSoundAt(VirtualTime &time, qint64 at, const QString &choice)
{
    // Three steps a millisecond apart, all queued beforehand: the choice and the closing click
    // find the window open, whether or not trigger() returns before it closes.
    time.at(at, [] { Form1->N5->trigger(); });
    time.at(at + 1, [choice] { chooseSound(choice); });
    time.at(at + 2, [] { click(control<QPushButton>(Form4, "Button1")); });
}

// Looks the button up when it is called, not when it is scheduled, so the function itself can be
// handed to time.at().
void pressOk()
{
    click(control<QPushButton>(Form2, "Button1"));
}

} // namespace

// What the user does to the alarm window, given its «Ok».
using Way = std::function<void(QWidget *)>;
// A Way is carried in a test data column, and for that the type has to be known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(Way)

class AlarmTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a test with its rows by name: the slot ending in _data runs first, then the
    // test itself once for each row. Renaming one means renaming the other.
    void ringAndRepeat_data();
    void ringAndRepeat();
    void intervalIsKeptForTheNextAlarm_data();
    void intervalIsKeptForTheNextAlarm();
    void everyWayOfClosingStopsTheRepeat_data();
    void everyWayOfClosingStopsTheRepeat();
    void clockRunsWhileRinging();
    void opensOverAnOpenWindow_data();
    void opensOverAnOpenWindow();
    void idleAfterwards();
    void restoresTheMinimizedMainWindow();
    void seenAgainAfterTheRingItShowsThePresent_data();
    void seenAgainAfterTheRingItShowsThePresent();
};

void AlarmTest::ringAndRepeat_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<qint64>("dismissAt");
    QTest::addColumn<QStringList>("expected");

    // The ring plays Gzvuk at 1000 and the first repeat follows 200 ms later, whichever sound is
    // chosen. The chosen clip's own interval counts only from that repeat on, so the third clip
    // comes at 1200, then 1850 and 2500.
    QTest::newRow("first clip every 200 ms")
        << "" << 2050LL << QStringList{"Gzvuk@1000",      "ZdKuznica0@1200", "ZdKuznica0@1400",
                                       "ZdKuznica0@1600", "ZdKuznica0@1800", "ZdKuznica0@2000"};
    QTest::newRow("second clip, then every 600 ms")
        << "2" << 2500LL << QStringList{"Gzvuk@1000", "Gzvuk@1200", "Gzvuk@1800", "Gzvuk@2400"};
    QTest::newRow("third clip, then every 650 ms")
        << "3" << 2600LL
        << QStringList{"Gzvuk@1000", "chimes1@1200", "chimes1@1850", "chimes1@2500"};
    QTest::newRow("no clip of its own: the first one")
        << "5" << 1700LL
        << QStringList{"Gzvuk@1000", "ZdKuznica0@1200", "ZdKuznica0@1400", "ZdKuznica0@1600"};
    QTest::newRow("nothing selected: the first one")
        << "typed:x" << 1500LL << QStringList{"Gzvuk@1000", "ZdKuznica0@1200", "ZdKuznica0@1400"};
}

void AlarmTest::ringAndRepeat()
{
    QFETCH(QString, choice);
    QFETCH(qint64, dismissAt);
    QFETCH(QStringList, expected);

    Program program;
    // An empty choice leaves the sound window unopened, so that row tests the sound the program
    // starts with.
    if (!choice.isEmpty())
        chooseSoundAt(program.time, 100, choice);
    // Started at 200 with 0.8 seconds to go, the countdown ends at 1000.
    program.time.at(200, [] { startCountdown("0", "0", "0,8"); });
    program.time.at(dismissAt, pressOk);
    // Two seconds more than «Ok» is longer than three of the longest repeats, 650 ms, so a repeat
    // that went on after closing would show among the plays.
    program.time.runUntil(dismissAt + 2000);
    QCOMPARE(plays(program.audio), expected);
    QVERIFY(!program.time.modalLeftOpen());
    // Each repeat tells the sound back end when the next one comes, and it comes then; the
    // back end hears of the last one's end the moment the window goes.
    const QList<RecordingAudio::Play> &played = program.audio.plays;
    // QCOMPARE leaves the test when it fails, so from here on there are as many plays as the row
    // expects, at least three, and played[0] and played.back() exist.
    QStringList told, want;
    for (const RecordingAudio::Hint &hint : program.audio.hints) {
        const qint64 then = hint.at + qint64(hint.expected.msecs);
        switch (hint.expected.kind) {
        case audio::Expected::Kind::Repeats:
            told << QStringLiteral("next@%1").arg(then);
            break;
        case audio::Expected::Kind::Nothing:
            told << QStringLiteral("none@%1").arg(hint.at);
            break;
        case audio::Expected::Kind::Play:
            told << QStringLiteral("due@%1").arg(then);
            break;
        }
    }
    // «Поехали» told it when the ring is due.
    want << QStringLiteral("due@%1").arg(played[0].at);
    // Starts at 2 because the ring gives no hint of the first repeat: it is play 1, at 1200, that
    // announces play 2.
    for (qsizetype i = 2; i < played.size(); ++i)
        want << QStringLiteral("next@%1").arg(played[i].at);
    // The last repeat still announces one that «Ok» forestalls. In the first row that is 2000 +
    // 200, so "next@2200" stands before "none@2050": the list follows the order of telling, not
    // the times told.
    want << QStringLiteral("next@%1").arg(played.back().at + Form1->Timer2.interval())
         << QStringLiteral("none@%1").arg(dismissAt);
    QCOMPARE(told, want);
}

void AlarmTest::intervalIsKeptForTheNextAlarm_data()
{
    QTest::addColumn<QString>("later");
    QTest::addColumn<QStringList>("expected");

    // The first alarm leaves the repeat at 650 ms; the second rings at 9800.
    QTest::newRow("no clip of its own repeats at the kept interval")
        << "4" << QStringList{"Gzvuk@9800", "ZdKuznica0@10450", "ZdKuznica0@11100"};
    // The first repeat still waits the 650 ms left over, 9800 to 10450, and then sets the first
    // clip's own 200 ms. Choice "4" sets no interval, so its row stays at 650.
    QTest::newRow("the first clip waits the kept interval once")
        << "1" << QStringList{"Gzvuk@9800",       "ZdKuznica0@10450", "ZdKuznica0@10650",
                              "ZdKuznica0@10850", "ZdKuznica0@11050", "ZdKuznica0@11250"};
}

void AlarmTest::intervalIsKeptForTheNextAlarm()
{
    QFETCH(QString, later);
    QFETCH(QStringList, expected);

    Program program;
    chooseSoundAt(program.time, 100, "3");
    program.time.at(200, [] { startCountdown("0", "0", "0,8"); });
    program.time.at(1900, pressOk);
    chooseSoundAt(program.time, 5000, later);
    // Nothing is typed anew: the fields still hold 0.8 seconds, so the second ring comes at 9800.
    program.time.at(9000, [] { click(control<QPushButton>(Form1, "Button1")); });
    program.time.at(11400, pressOk);
    program.time.runUntil(13000);
    // The first alarm makes three plays before «Ok» at 1900 and is the same in both rows; what
    // follows them belongs to the second.
    QCOMPARE(plays(program.audio).mid(0, 3),
             (QStringList{"Gzvuk@1000", "chimes1@1200", "chimes1@1850"}));
    QCOMPARE(plays(program.audio).mid(3), expected);
}

void AlarmTest::everyWayOfClosingStopsTheRepeat_data()
{
    QTest::addColumn<Way>("close");
    QTest::newRow("Ok clicked") << Way([](QWidget *ok) { click(ok); });
    QTest::newRow("Enter on Ok") << Way([](QWidget *ok) { QTest::keyClick(ok, Qt::Key_Return); });
    QTest::newRow("Space on Ok") << Way([](QWidget *ok) { QTest::keyClick(ok, Qt::Key_Space); });
    // Closes the window itself, without going through the button, so the repeat has to stop with
    // the window and not only on a click.
    QTest::newRow("close box") << Way([](QWidget *) { Form2->close(); });
    QTest::newRow("Escape") << Way([](QWidget *ok) { QTest::keyClick(ok, Qt::Key_Escape); });
}

void AlarmTest::everyWayOfClosingStopsTheRepeat()
{
    QFETCH(Way, close);
    Program program;
    // Declared after program, whose time it is given, and so destroyed before it.
    WindowLog windows(program.time, {Form2});
    program.time.at(0, [] { startCountdown("0", "0", "1"); });
    // Falls between the repeat at 1200 and the one due at 1400, so a repeat that outlived the
    // window would add a third play.
    program.time.at(1300, [close] {
        QWidget *ok = control<QPushButton>(Form2, "Button1");
        // The key clicks below are sent straight to the button; this check shows that a user's
        // keys would reach it too.
        QCOMPARE(QApplication::focusWidget(), ok);
        close(ok);
    });
    program.time.runUntil(5000);
    QCOMPARE(plays(program.audio), (QStringList{"Gzvuk@1000", "ZdKuznica0@1200"}));
    // One entry for the alarm window's opening and one for its closing, the latter at the very
    // moment of the user's action.
    QCOMPARE(windows.entries.size(), 2);
    QCOMPARE(windows.entries[1].at, 1300);
    QVERIFY(!Form1->Timer2.enabled());
    QCOMPARE(Form2->windowTitle(), QStringLiteral("Время пришло!"));
}

void AlarmTest::clockRunsWhileRinging()
{
    Program program;
    QStringList clock;
    program.time.at(0, [] { startCountdown("0", "0", "1"); });
    // All three readings fall between the ring at 1000 and «Ok» at 3500, each 2 ms past a full
    // second to let the clock's own update come first.
    for (qint64 t : {1002, 2002, 3002})
        program.time.at(
            t, [&] { clock << static_cast<TStatusBar *>(Form1->statusBar())->simpleText(); });
    program.time.at(3500, pressOk);
    program.time.runUntil(4000);
    QCOMPARE(clock, (QStringList{"   12:00:01", "   12:00:02", "   12:00:03"}));
}

void AlarmTest::opensOverAnOpenWindow_data()
{
    // The text is both the way to open the window and the object name that modal() is expected to
    // report for it.
    QTest::addColumn<QString>("open");
    QTest::newRow("volume") << "Form3";
    QTest::newRow("sound choice") << "Form4";
    QTest::newRow("about box") << "MessageBox";
    QTest::newRow("error box") << "ErrorBox";
}

void AlarmTest::opensOverAnOpenWindow()
{
    QFETCH(QString, open);
    Program program;
    QStringList onTop;
    const auto look = [&] { onTop << (modal() ? modal()->objectName() : QStringLiteral("none")); };
    // Rings at 1000, while the window opened at 500 is still there.
    program.time.at(0, [] { startCountdown("0", "0", "1"); });
    program.time.at(500, [open] {
        if (open == QLatin1String("Form3"))
            Form1->N4->trigger();
        else if (open == QLatin1String("Form4"))
            Form1->N5->trigger();
        else if (open == QLatin1String("MessageBox"))
            Form1->N2->trigger();
        else
            startCountdown("x", "0", "0");
    });
    program.time.at(600, look);
    program.time.at(1100, look);
    program.time.at(1250, pressOk);
    program.time.at(1300, look);
    program.time.at(1400, [] { modal()->close(); });
    program.time.at(1500, look);
    program.time.runUntil(2000);
    // At 600 the opened window is on top, at 1100 the alarm, at 1300 the first window again, and
    // at 1500, once that is closed too, none.
    QCOMPARE(onTop, (QStringList{open, "Form2", open, "none"}));
    // Holds for the error box as well: hours of "x" are refused without disturbing the countdown
    // already running.
    QCOMPARE(plays(program.audio), (QStringList{"Gzvuk@1000", "ZdKuznica0@1200"}));
}

void AlarmTest::idleAfterwards()
{
    Program program;
    program.time.at(0, [] { startCountdown("0", "0", "2"); });
    program.time.at(2500, pressOk);
    // Starts again from the fields as they were left, two seconds, hence the second ring at 5000.
    program.time.at(3000, [] { click(control<QPushButton>(Form1, "Button1")); });
    program.time.at(5300, pressOk);
    program.time.runUntil(6000);
    QCOMPARE(plays(program.audio), (QStringList{"Gzvuk@2000", "ZdKuznica0@2200", "ZdKuznica0@2400",
                                                "Gzvuk@5000", "ZdKuznica0@5200"}));
    QVERIFY(!Form1->Timer1.enabled());
    QCOMPARE(control<QLineEdit>(Form1, "Edit3")->text(), QStringLiteral("2"));
    QCOMPARE(control<QLabel>(Form1, "Label2")->text(), QStringLiteral("0:00:00"));
}

void AlarmTest::restoresTheMinimizedMainWindow()
{
    Program program;
    // Both flags start at the value that fails the test, so a step that never ran cannot pass
    // unnoticed.
    bool minimizedBefore = false;
    bool minimizedWhileRinging = true;
    program.time.at(0, [] { startCountdown("0", "0", "1"); });
    program.time.at(10, [&] {
        Form1->showMinimized();
        minimizedBefore = Form1->isMinimized();
    });
    program.time.at(1100, [&] {
        minimizedWhileRinging = Form1->isMinimized();
        pressOk();
    });
    program.time.runUntil(2000);
    QVERIFY(minimizedBefore);
    QVERIFY(!minimizedWhileRinging);
    QVERIFY(Form2->isHidden());
}

void AlarmTest::seenAgainAfterTheRingItShowsThePresent_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::newRow("minimised: the ring brings it back") << true;
    QTest::newRow("hidden: shown after «Ok»") << false;
}

// The label is read before the window goes out of sight and again once it is back, to show that
// the old reading of 0:00:05 has not stayed.
void AlarmTest::seenAgainAfterTheRingItShowsThePresent()
{
    QFETCH(bool, minimised);
    Program program;
    const auto remaining = [] { return control<QLabel>(Form1, "Label2")->text(); };
    QStringList seen;
    program.time.at(0, [] { startCountdown("0", "0", "8"); });
    // 5.8 seconds are left here, which the label shows as 0:00:05.
    program.time.at(2200, [&] {
        seen << remaining();
        minimised ? Form1->showMinimized() : Form1->hide();
    });
    program.time.at(8010, [&] {
        QVERIFY(Form2->isVisible());
        // The ring restores a minimised main window but leaves a hidden one hidden, so the
        // expected visibility equals the row's flag.
        QCOMPARE(Form1->isVisible() && !Form1->isMinimized(), minimised);
        if (minimised)
            seen << remaining();
        pressOk();
    });
    // Brings back the hidden window; the minimised one has been back since the ring. The label is
    // read 10 ms later.
    program.time.at(9000, [] { Form1->showNormal(); });
    program.time.at(9010, [&] { seen << remaining(); });
    program.time.runUntil(10000);
    // The time left of the moment the window went out of sight is not shown again.
    const QStringList shown = minimised ? QStringList{"0:00:05", "0:00:00", "0:00:00"}
                                        : QStringList{"0:00:05", "0:00:00"};
    // The minimised row has one reading more, taken during the ring.
    QCOMPARE(seen, shown);
}

QTEST_MAIN(AlarmTest)
#include "tst_alarm.moc"
