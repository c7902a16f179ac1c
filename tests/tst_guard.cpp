// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "runtime/Application.h"
#include "runtime/TestSeams.h"
#include "support/Program.h"

#include <QSlider>
#include <QStatusBar>

#include <functional>
#include <stdexcept>
#include <utility>

// What the user does in a row, in virtual time, with a function that arms the failure.
using Scenario = std::function<void(VirtualTime &, const std::function<void()> &arm)>;
Q_DECLARE_METATYPE(Scenario)

// A failure injected into whatever handler runs next, of every kind the program has, ends
// that handler with the error box, and the program goes on.
class GuardTest : public QObject
{
    Q_OBJECT
private slots:
    void failureInAnyHandler_data();
    void failureInAnyHandler();
    void libraryFailureIsShownToo();
};

void GuardTest::failureInAnyHandler_data()
{
    // Each row arms the failure (arm) just before the user does something that runs one kind
    // of handler, and says when the error box is up.
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<qint64>("boxAt");
    // A dialog opened from the menu, something done in it, the dialog closed.
    const auto openThen = [](QAction *TForm1::*item, std::function<void()> action) {
        return [item, action](VirtualTime &time, const std::function<void()> &arm) {
            time.at(1000, [item] { (Form1->*item)->trigger(); });
            time.at(1100, [arm, action] {
                arm();
                action();
            });
            time.at(1600, [] { modal()->close(); });
        };
    };
    QTest::newRow("button click") << Scenario([](VirtualTime &time,
                                                 const std::function<void()> &arm) {
        time.at(1000, [arm] {
            arm();
            click(Form1->Button1);
        });
    }) << 1500LL;
    QTest::newRow("menu item") << Scenario([](VirtualTime &time, const std::function<void()> &arm) {
        time.at(1000, [arm] {
            arm();
            Form1->N2->trigger();
        });
    }) << 1500LL;
    QTest::newRow("timer tick") << Scenario([](VirtualTime &time,
                                               const std::function<void()> &arm) {
        time.at(1001, arm);
    }) << 2500LL;
    QTest::newRow("key in the combo box") << Scenario(openThen(&TForm1::N5, [] {
        QTest::keyClick(Form4->ComboBox1, Qt::Key_Return);
    })) << 1500LL;
    QTest::newRow("track bar move")
        << Scenario(openThen(&TForm1::N4, [] { QTest::keyClick(Form3->TrackBar1, Qt::Key_End); }))
        << 1500LL;
    QTest::newRow("alarm window closing")
        << Scenario([](VirtualTime &time, const std::function<void()> &arm) {
               time.at(0, [] { startCountdown("0", "0", "1"); });
               time.at(1100, [arm] {
                   arm();
                   Form2->close();
               });
           })
        << 1500LL;
}

void GuardTest::failureInAnyHandler()
{
    QFETCH(Scenario, scenario);
    QFETCH(qint64, boxAt);
    Program program;
    bool armed = false;
    rt::setHandlerProbe([&] {
        if (armed) {
            armed = false;
            throw rt::Exception(QStringLiteral("injected"));
        }
    });
    QString shown;
    scenario(program.time, [&] { armed = true; });
    program.time.at(boxAt, [&] {
        shown = modal() ? modal()->objectName() + u' ' + messageText(modal()) : QString();
        if (shown.startsWith(QLatin1String("ErrorBox")))
            click(qobject_cast<QMessageBox *>(modal())->button(QMessageBox::Ok));
    });

    // The program goes on: a countdown counts and rings, and its alarm is silenced; the
    // clock ticks.
    program.time.at(3000, [] { startCountdown("0", "0", "2"); });
    program.time.at(5500, [] { click(control<QPushButton>(Form2, "Button1")); });
    program.time.runUntil(6500);
    rt::setHandlerProbe(nullptr);
    QCOMPARE(shown, QStringLiteral("ErrorBox injected"));
    QVERIFY(!program.time.modalLeftOpen());
    const auto &plays = program.audio.plays;
    QVERIFY(std::any_of(plays.begin(), plays.end(), [](const auto &p) {
        return p.clip == QLatin1String("Gzvuk") && p.at == 5000;
    }));
    QVERIFY(plays.last().at < 5500);
    QVERIFY(static_cast<TStatusBar *>(Form1->statusBar())
                ->simpleText()
                .endsWith(QLatin1String("12:00:06")));
}

void GuardTest::libraryFailureIsShownToo()
{
    // A failure of the standard library, not one of the program's own, ends in the same box.
    Program program;
    bool armed = false;
    rt::setHandlerProbe([&] {
        if (std::exchange(armed, false))
            throw std::runtime_error("отказ");
    });
    QString shown;
    program.time.at(1000, [&] {
        armed = true;
        click(Form1->Button1);
    });
    program.time.at(1500, [&] {
        shown = modal() ? modal()->objectName() + u' ' + messageText(modal()) : QString();
        if (shown.startsWith(QLatin1String("ErrorBox")))
            click(qobject_cast<QMessageBox *>(modal())->button(QMessageBox::Ok));
    });
    program.time.runUntil(2000);
    rt::setHandlerProbe(nullptr);
    QCOMPARE(shown, QStringLiteral("ErrorBox отказ"));
    QVERIFY(!program.time.modalLeftOpen());
}

QTEST_MAIN(GuardTest)
#include "tst_guard.moc"
