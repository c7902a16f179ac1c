#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "runtime/Application.h"
#include "runtime/TestSeams.h"
#include "support/Program.h"

#include <QSlider>
#include <QStatusBar>

// A failure injected into whatever handler runs next, of every kind the program has, ends
// that handler with the error box, and the program goes on.
class GuardTest : public QObject
{
    Q_OBJECT
private slots:
    void failureInAnyHandler_data();
    void failureInAnyHandler();
};

void GuardTest::failureInAnyHandler_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("button click") << "click";
    QTest::newRow("menu item") << "menu";
    QTest::newRow("timer tick") << "timer";
    QTest::newRow("key in the combo box") << "key";
    QTest::newRow("track bar move") << "slider";
    QTest::newRow("alarm window closing") << "alarm";
}

void GuardTest::failureInAnyHandler()
{
    QFETCH(QString, kind);
    Program program;
    bool armed = false;
    const auto arm = [&] { armed = true; };
    rt::setHandlerProbe([&] {
        if (armed) {
            armed = false;
            throw rt::Exception(QStringLiteral("injected"));
        }
    });
    QString shown;
    const auto closeErrorBox = [&] {
        shown = modal() ? modal()->objectName() + u' ' + messageText(modal()) : QString();
        if (shown.startsWith(QLatin1String("ErrorBox")))
            click(qobject_cast<QMessageBox *>(modal())->button(QMessageBox::Ok));
    };

    if (kind == QLatin1String("click")) {
        program.time.at(1000, [&] {
            arm();
            click(Form1->Button1);
        });
        program.time.at(1500, closeErrorBox);
    } else if (kind == QLatin1String("menu")) {
        program.time.at(1000, [&] {
            arm();
            Form1->N2->trigger();
        });
        program.time.at(1500, closeErrorBox);
    } else if (kind == QLatin1String("timer")) {
        program.time.at(1001, arm);
        program.time.at(2500, closeErrorBox);
    } else if (kind == QLatin1String("key") || kind == QLatin1String("slider")) {
        const bool key = kind == QLatin1String("key");
        program.time.at(1000, [key] { key ? Form1->N5->trigger() : Form1->N4->trigger(); });
        program.time.at(1100, [&, key] {
            arm();
            if (key)
                QTest::keyClick(Form4->ComboBox1, Qt::Key_Return);
            else
                QTest::keyClick(Form3->TrackBar1, Qt::Key_End);
        });
        program.time.at(1500, closeErrorBox);
        program.time.at(1600, [] { modal()->close(); });
    } else {
        program.time.at(0, [] { startCountdown("0", "0", "1"); });
        program.time.at(1100, [&] {
            arm();
            Form2->close();
        });
        program.time.at(1500, closeErrorBox);
    }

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

QTEST_MAIN(GuardTest)
#include "tst_guard.moc"
