#include "runtime/Controls.h"

#include <QMainWindow>
#include <QPaintEvent>
#include <QTest>

namespace
{

// The program's main window with nothing but the status bar under test, or Qt's own one.
struct Window {
    explicit Window(QStatusBar *bar)
    {
        window.setFont(rt::windowFont());
        window.resize(401, 210);
        bar->setFixedHeight(21);
        window.setStatusBar(bar);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    QMainWindow window;
};

QImage look(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Records the region of every paint event of a widget.
struct Paints : QObject {
    explicit Paints(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
    QList<QRegion> regions;
};

} // namespace

class ControlsTest : public QObject
{
    Q_OBJECT
private slots:
    void statusTextLooksAsTheBarsOwnMessage_data();
    void statusTextLooksAsTheBarsOwnMessage();
    void newStatusTextRedrawsWhatChanged_data();
    void newStatusTextRedrawsWhatChanged();
};

void ControlsTest::statusTextLooksAsTheBarsOwnMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("clock") << QStringLiteral("   12:34:56");
    QTest::newRow("no leading zero") << QStringLiteral("   9:05:07");
    QTest::newRow("start-up text") << QStringLiteral("00:00:00");
    QTest::newRow("dots") << QStringLiteral("   23.59.59");
    QTest::newRow("letters") << QStringLiteral("   11:59:59 PM");
    QTest::newRow("Cyrillic") << QStringLiteral("   11:59:59 дп");
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("   ١١:٥٩:٥٩ م");
    QTest::newRow("empty") << QString();
}

// Laid out glyph by glyph or shaped whole, the text looks exactly as Qt's status bar shows
// its message, also after the bar's font has changed, and the bar's own background is the
// window's.
void ControlsTest::statusTextLooksAsTheBarsOwnMessage()
{
    QFETCH(QString, text);
    for (const QFont &font : {rt::windowFont(), rt::designFont(QStringLiteral("Serif"), 15)}) {
        auto *ours = new TStatusBar(nullptr);
        Window a(ours);
        ours->setSimpleText(QStringLiteral("   00:00:00"));
        ours->setFont(font);
        ours->setSimpleText(text);
        auto *qts = new QStatusBar;
        Window b(qts);
        qts->setFont(font);
        qts->showMessage(text);
        QCOMPARE(ours->simpleText(), text);
        QCOMPARE(look(&a.window), look(&b.window));
    }
}

void ControlsTest::newStatusTextRedrawsWhatChanged_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("onlyTheEnd");
    QTest::newRow("a second") << QStringLiteral("   12:34:56") << QStringLiteral("   12:34:57")
                              << true;
    QTest::newRow("a minute") << QStringLiteral("   12:34:59") << QStringLiteral("   12:35:00")
                              << true;
    QTest::newRow("longer") << QStringLiteral("   9:59:59") << QStringLiteral("   10:00:00")
                            << false;
    QTest::newRow("shorter") << QStringLiteral("   23:59:59") << QStringLiteral("   0:00:00")
                             << false;
    QTest::newRow("fewer glyphs") << QStringLiteral("   12:34:56") << QStringLiteral("   12:34")
                                  << true;
    QTest::newRow("letters") << QStringLiteral("   11:59:59 AM") << QStringLiteral("   12:00:00 PM")
                             << false;
    QTest::newRow("to letters") << QStringLiteral("   11:59:59") << QStringLiteral("   11:59:59 PM")
                                << false;
    QTest::newRow("to nothing") << QStringLiteral("   12:34:56") << QString() << false;
}

// Every pixel that differs between the two texts is repainted; when only the end of a clock
// text changed, its start is not.
void ControlsTest::newStatusTextRedrawsWhatChanged()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, onlyTheEnd);
    auto *bar = new TStatusBar(nullptr);
    Window window(bar);
    bar->setSimpleText(before);
    QCoreApplication::processEvents();
    const QImage old = look(bar);
    QRegion painted;
    {
        Paints paints(bar);
        bar->setSimpleText(after);
        QCoreApplication::processEvents();
        QCOMPARE(paints.regions.size(), 1);
        painted = paints.regions[0];
    }
    const QImage now = look(bar);
    for (int y = 0; y < now.height(); ++y) {
        for (int x = 0; x < now.width(); ++x) {
            if (old.pixel(x, y) != now.pixel(x, y) && !painted.contains(QPoint(x, y)))
                QFAIL(qPrintable(QStringLiteral("(%1, %2) changed, not painted").arg(x).arg(y)));
        }
    }
    if (onlyTheEnd)
        QVERIFY2(painted.boundingRect().left() > bar->width() / 20, "the unchanged start");

    // The same text again changes nothing and paints nothing.
    Paints again(bar);
    bar->setSimpleText(after);
    QCoreApplication::processEvents();
    QVERIFY(again.regions.isEmpty());
}

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
