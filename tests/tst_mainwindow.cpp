// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "runtime/Application.h"
#include "runtime/Controls.h"
#include "support/Program.h"
#include "support/RefusedNumbers.h"

#include <QAccessible>
#include <QClipboard>
#include <QGroupBox>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <qpa/qwindowsysteminterface.h>

namespace
{

// Milliseconds, like the times given to the virtual clock. The wall-clock starts are built from
// it: 12 * hour is noon, and 23 * hour + 59 * 60000 + 30000 is half a minute before midnight.
constexpr qint64 hour = 3600 * 1000;

// Reads the label as it stands, without making it update. The answer is therefore as old as the
// last check that wrote it, and the tests choose their looking times around those checks.
QString remaining()
{
    return control<QLabel>(Form1, "Label2")->text();
}
// The cast is unchecked, so it holds only while the main window's status bar really is a
// TStatusBar. The tests compare the text exactly, including the three blanks that stand before a
// running clock's time.
QString statusText()
{
    return static_cast<TStatusBar *>(Form1->statusBar())->simpleText();
}

// Where a text's pixels stand: the box of those that differ from the background.
QRect ink(const QImage &image, QRgb background)
{
    // Starts as a null rectangle. Uniting a null rectangle with a pixel gives that pixel's own
    // box, so the first differing pixel needs no special case, and an image without ink returns an
    // empty box that the caller can test for.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The largest difference among the three channels decides, so a coloured text counts
            // as ink even if it differs from the background in one channel alone. Differences up
            // to 32 of 255 are passed over, which leaves out the faintest edge pixels of smoothed
            // glyphs.
            if (std::max({std::abs(qRed(p) - qRed(background)),
                          std::abs(qGreen(p) - qGreen(background)),
                          std::abs(qBlue(p) - qBlue(background))}) > 32)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The pixels of a text drawn whole, in a font and colours, on a canvas with room to spare.
QRect inkOfWholeText(const QString &text, const QFont &font, QColor color, QColor background)
{
    // The font must have its size set in pixels, since pixelSize() gives -1 for a font sized in
    // points. At 48 pixels the canvas is 164 high with the baseline at 96. The 200 extra pixels of
    // width leave 100 on the left of the text and about as much on its right, for glyphs that
    // reach beyond their advance.
    QImage canvas(QFontMetrics(font).horizontalAdvance(text) + 200, 3 * font.pixelSize() + 20,
                  QImage::Format_RGB32);
    canvas.fill(background);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(100, 2 * font.pixelSize(), text);
    // Painting has to be finished before the pixels are read back from the image.
    painter.end();
    return ink(canvas, background.rgb());
}

// Dismisses the alarm whenever it opens, so that a countdown test can go on.
struct AlarmDismisser : WindowLog {
    // Form2 has to exist already and the virtual clock has to outlive this object, so a test
    // declares its Program first and the dismisser after it.
    AlarmDismisser(VirtualTime &time) : WindowLog(time, {Form2}), m_time(time) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The click is put on the virtual clock for the present moment instead of being made here,
        // because the window is still in the middle of being shown while this filter runs. No
        // virtual time passes, so a countdown test sees the alarm dismissed at the moment it rang.
        if (event->type() == QEvent::Show)
            m_time.at(m_time.now(), [] { click(control<QPushButton>(Form2, "Button1")); });
        // The base class must get the event too: rings() is built from the entries that it logs.
        return WindowLog::eventFilter(watched, event);
    }
    // The virtual times at which the alarm window was shown, in the order they were logged.
    // Entries that are not showings are skipped. Comparing the whole list with the expected one
    // catches a missing ring, a late one and a second one alike.
    QList<qint64> rings() const
    {
        QList<qint64> at;
        for (const Entry &e : entries) {
            if (e.shown)
                at.append(e.at);
        }
        return at;
    }
    VirtualTime &m_time;
};

} // namespace

// Drives the real forms of the program on a virtual clock. Every test but
// whatWaitsForTheFirstFrameComesAfterIt builds its own Program, books steps with time.at() and
// then lets them happen with runUntil(). Steps run by their time, not by the order of booking, and
// many write to the test's local variables by reference, so the run has to end before those go out
// of scope. Qt Test calls a slot whose name ends in _data first, and runs the test of that name
// once for each row it adds.
class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void layout();
    void textsFitTheirControls();
    void timeLeftIsPaintedWhole_data();
    void timeLeftIsPaintedWhole();
    void focusAndKeys();
    void everyControlHasAnAccessibleName();
    void screenReadersHearWhatIsShown();
    void menuByKeyboard_data();
    void menuByKeyboard();
    void theFocusComesBackWhenADialogCloses_data();
    void theFocusComesBackWhenADialogCloses();
    void labelsAreReadable_data();
    void labelsAreReadable();
    void clock();
    void clockStaysWhileAMenuItemIsPicked_data();
    void clockStaysWhileAMenuItemIsPicked();
    void aboutBox();
    void exitEndsTheProgram_data();
    void exitEndsTheProgram();
    void typicalRun();
    void countdowns_data();
    void countdowns();
    void longSpansCountDownAndRing_data();
    void longSpansCountDownAndRing();
    void pastedTextIsReadWhole_data();
    void pastedTextIsReadWhole();
    void secondsCountEvenly_data();
    void secondsCountEvenly();
    void badFieldKeepsTheCountdown();
    void badFields_data();
    void badFields();
    void startWhileCountingReaims();
    void overflowIsRefused();
    void stop();
    void whatWaitsForTheFirstFrameComesAfterIt();
    void wakesOnlyWhenSomethingCanChange();
    void aSecondOfCountdownRepaintsOnlyWhatChanged();
    void unseenWindowSleepsUntilTheRing_data();
    void unseenWindowSleepsUntilTheRing();
    void clockFollowsTheWallClockBeingSet();
    void clockChanges_data();
    void clockChanges();
};

// The designed geometry is written out here, not read from forms/Design.h, so that a wrong
// value there is caught.
void MainWindowTest::layout()
{
    Program program;
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Будильник"));
    QCOMPARE(Form1->pos(), QPoint(204, 114));
    QCOMPARE(Form1->centralWidget()->size(), QSize(401, 166));
    // The status bar begins right below the menu bar and the 166 pixels of the central widget. The
    // menu bar's height depends on the style and font, so it is asked for, not written out.
    QCOMPARE(Form1->statusBar()->geometry(), QRect(0, Form1->menuBar()->height() + 166, 401, 21));

    // Positions are relative to the parent widget: Label2 at 21, 32 is measured from the corner of
    // its group box, not from the window.
    const struct {
        const char *name;
        QRect geometry;
        QString text;
        int pixelSize;
    } controls[] = {
        {"Button1", {56, 128, 75, 25}, "Поехали", 16},
        {"Button2", {251, 128, 75, 25}, "Стоп", 16},
        {"Edit1", {84, 40, 103, 23}, "0", 13},
        {"Edit2", {84, 64, 103, 23}, "0", 13},
        {"Edit3", {84, 88, 103, 23}, "0", 13},
        {"GroupBox1", {199, 16, 185, 105}, "Осталось:", 11},
        {"Label2", {21, 32, 144, 55}, "0:00:00", 48},
    };
    for (const auto &c : controls) {
        QWidget *w = control<QWidget>(Form1, c.name);
        // A label may grow beyond its designed size where the font is wider.
        QCOMPARE(w->pos(), c.geometry.topLeft());
        if (qobject_cast<QLabel *>(w))
            QVERIFY(w->width() >= c.geometry.width() && w->height() >= c.geometry.height());
        else
            QCOMPARE(w->size(), c.geometry.size());
        QCOMPARE(w->font().pixelSize(), c.pixelSize);
        QString text = w->property("text").toString();
        // A QGroupBox has no "text" property, so the read above gives an empty string for it and
        // the caption has to come from its title.
        if (auto *box = qobject_cast<QGroupBox *>(w))
            text = box->title();
        QCOMPARE(text, c.text);
    }
    QCOMPARE(control<QLabel>(Form1, "Label3")->palette().color(QPalette::WindowText),
             QColor(Qt::red));
    QCOMPARE(control<QLabel>(Form1, "Label5")->palette().color(QPalette::WindowText),
             QColor(0, 0x80, 0));
    QCOMPARE(statusText(), QStringLiteral("00:00:00"));

    QStringList menu;
    for (QAction *a : Form1->menuBar()->actions()) {
        menu << a->text();
        // menu() is null for an item that acts by itself, such as the first and the last. The
        // items of a submenu follow their parent with a ">" before them, so one flat list checks
        // the nesting as well as the order.
        if (a->menu()) {
            for (QAction *sub : a->menu()->actions())
                menu << u'>' + sub->text();
        }
    }
    QCOMPARE(menu, (QStringList{"Выход", "Настройки", ">Громкость", ">Выбрать звук", "?"}));
}

void MainWindowTest::textsFitTheirControls()
{
    Program program;
    for (QWidget *w : Form1->findChildren<QWidget *>()) {
        const QString text = w->property("text").toString();
        // Widgets without a text have nothing to measure, and those without an object name are
        // passed over, as a failure is reported by that name.
        if (text.isEmpty() || w->objectName().isEmpty())
            continue;
        // The advance is measured with the font the widget really has at run time, so a substitute
        // font that is wider than the designed one is noticed here.
        QVERIFY2(QFontMetrics(w->font()).horizontalAdvance(text) <= w->width(),
                 qPrintable(w->objectName()));
    }
}

void MainWindowTest::focusAndKeys()
{
    Program program;
    // Qt reports no focus widget until the window is active, so the focus check and the keys below
    // must wait for this.
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QStringList chain;
    QWidget *w = control<QWidget>(Form1, "Button1");
    QCOMPARE(QApplication::focusWidget(), w);
    // Walks the focus chain as Tab would. The chain also holds widgets that Tab skips, such as
    // labels, so the inner loop moves on to the next one that accepts Tab before the name is
    // taken. Five stops are recorded, beginning with the button that has the focus at start.
    for (int i = 0; i < 5; ++i, w = w->nextInFocusChain()) {
        while (!(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        chain << w->objectName();
    }
    QCOMPARE(chain, (QStringList{"Button1", "Edit1", "Edit2", "Edit3", "Button2"}));

    // Enter in a field starts nothing; Enter and Space on a focused button press it.
    QTest::keyClick(control<QLineEdit>(Form1, "Edit1"), Qt::Key_Return);
    QVERIFY(!Form1->Timer1.enabled());
    // Timer1 tells whether a countdown is running: the first button must switch it on, and the
    // second one off again.
    QTest::keyClick(control<QPushButton>(Form1, "Button1"), Qt::Key_Return);
    QVERIFY(Form1->Timer1.enabled());
    QTest::keyClick(control<QPushButton>(Form1, "Button2"), Qt::Key_Space);
    QVERIFY(!Form1->Timer1.enabled());
}

void MainWindowTest::everyControlHasAnAccessibleName()
{
    Program program;
    // The casts give the list one element type, which a braced list in a range-for needs to be
    // deduced.
    for (QWidget *form : {static_cast<QWidget *>(Form1), static_cast<QWidget *>(Form2),
                          static_cast<QWidget *>(Form3), static_cast<QWidget *>(Form4)}) {
        for (QWidget *w : form->findChildren<QWidget *>()) {
            // A control here is whatever can take the focus, and also buttons and labels that
            // cannot, since a screen reader can reach those too. Names beginning with "qt_" belong
            // to widgets that Qt makes for its own use inside others.
            const bool control = w->focusPolicy() != Qt::NoFocus ||
                                 qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w);
            if (!control || w->objectName().isEmpty() ||
                w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(a && !a->text(QAccessible::Name).isEmpty(),
                     qPrintable(form->objectName() + u'.' + w->objectName()));
        }
    }
    // The loop above asks merely that a name is not empty. This one field is checked for the right
    // words, so that a name taken from the wrong label would not pass.
    QCOMPARE(QAccessible::queryAccessibleInterface(control<QLineEdit>(Form1, "Edit2"))
                 ->text(QAccessible::Name),
             QStringLiteral("Минут"));
}

void MainWindowTest::screenReadersHearWhatIsShown()
{
    Program program;
    const auto accessible = [](QObject *o) { return QAccessible::queryAccessibleInterface(o); };
    QCOMPARE(accessible(qApp)->text(QAccessible::Name), QStringLiteral("Будильник"));

    // The menu bar's items by their names, "?" by what it opens; its caption stays "?".
    QAccessibleInterface *bar = accessible(Form1->menuBar());
    QStringList items;
    for (int i = 0; i < bar->childCount(); ++i)
        items << bar->child(i)->text(QAccessible::Name);
    QCOMPARE(items, (QStringList{"Выход", "Настройки", "О программе"}));
    QCOMPARE(Form1->N2->text(), QStringLiteral("?"));
    // Index 2 is the last of the three items whose names were just compared, so this must stay
    // after that check.
    QAccessibleInterface *about = bar->child(2);
    QCOMPARE(about->role(), QAccessible::MenuItem);
    QCOMPARE(about->parent()->object(), Form1->menuBar());
    // Only the sizes can be compared: an accessible rectangle is in screen coordinates, while
    // actionGeometry() is relative to the menu bar.
    QCOMPARE(about->rect().size(), Form1->menuBar()->actionGeometry(Form1->N2).size());

    // The time left is heard in the display's name, as it counts.
    QStringList heard;
    program.time.at(0, [] { startCountdown("0", "1", "30"); });
    // With 90 seconds set at 0, there are 89.949 seconds left at 51 and 87.949 at 2051. Fractions
    // are cut off, which gives 0:01:29 and 0:01:27.
    for (qint64 t : {51, 2051}) {
        program.time.at(t, [&] {
            QAccessibleInterface *left = accessible(control<QLabel>(Form1, "Label2"));
            heard << left->text(QAccessible::Name);
        });
    }
    program.time.runUntil(2100);
    QCOMPARE(heard, (QStringList{"Осталось 0:01:29", "Осталось 0:01:27"}));
}

void MainWindowTest::menuByKeyboard_data()
{
    QTest::addColumn<QList<int>>("keys");
    // "together" selects how the keys arrive: all from one step into the window system's queue, or
    // one by one in steps of their own.
    QTest::addColumn<bool>("together");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("focus");

    QTest::newRow("F10 highlights the first item") << QList<int>{Qt::Key_F10} << false << ""
                                                   << "MainMenu1";
    QTest::newRow("F10, Right, Down, Enter opens the volume")
        << QList<int>{Qt::Key_F10, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return} << false << "Form3"
        << "TrackBar1";
    // Typed quickly, all of them wait in the window system's queue before F10 is handled.
    QTest::newRow("the same, typed quickly")
        << QList<int>{Qt::Key_F10, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return} << true << "Form3"
        << "TrackBar1";
    QTest::newRow("Escape leaves the menu")
        << QList<int>{Qt::Key_F10, Qt::Key_Escape, Qt::Key_Return} << false << ""
        << "Button1";
    QTest::newRow("F10 again leaves it too") << QList<int>{Qt::Key_F10, Qt::Key_F10} << false << ""
                                             << "Button1";
}

void MainWindowTest::menuByKeyboard()
{
    QFETCH(QList<int>, keys);
    QFETCH(bool, together);
    QFETCH(QString, opened);
    QFETCH(QString, focus);
    Program program;
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QString seenOpen, seenFocus, active;
    // Queued keys are the harder case: the later ones are already waiting when F10 is handled, so
    // where they go must be settled as they are delivered and not as they are typed.
    if (together) {
        // Pressed and released into the window system's queue, then handled in one go.
        program.time.at(0, [&keys] {
            for (int key : keys) {
                for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                    QWindowSystemInterface::handleKeyEvent(Form1->windowHandle(), type, key,
                                                           Qt::NoModifier);
            }
            // Nothing queued above has reached a widget yet. This call delivers it all, within the
            // same step and the same virtual millisecond.
            QWindowSystemInterface::flushWindowSystemEvents();
        });
    }
    // Else a key a millisecond; each goes where the window system sends it: to an open menu,
    // else to the focus.
    for (qsizetype i = 0; i < keys.size() && !together; ++i) {
        // The key is copied into the step, because the loop is over by the time the step runs. The
        // popup is looked up inside the step for the opposite reason: whether a menu is open
        // depends on the keys sent before.
        program.time.at(i, [key = keys[i]] {
            QWidget *popup = QApplication::activePopupWidget();
            QTest::keyClick(popup ? popup : QApplication::focusWidget(), Qt::Key(key));
        });
    }
    // The last key goes out at 3 at the latest, so by 10 the menu and any dialog have settled.
    // What is open, focused and highlighted has to be read before the dialog is closed, since
    // closing it changes all three.
    program.time.at(10, [&] {
        seenOpen = modal() ? modal()->objectName() : QString();
        seenFocus = QApplication::focusWidget()->objectName();
        active = Form1->menuBar()->activeAction() ? Form1->menuBar()->activeAction()->objectName()
                                                  : QString();
        if (modal())
            modal()->close();
    });
    program.time.runUntil(20);
    QCOMPARE(seenOpen, opened);
    QCOMPARE(seenFocus, focus);
    // The first item is highlighted exactly in the row where the menu bar keeps the focus. In the
    // others the menu has been left or has opened a dialog, and no item may stay highlighted.
    QCOMPARE(active, focus == QLatin1String("MainMenu1") ? QStringLiteral("N1") : QString());
    // The item the keys are on is seen to be: drawn in the highlight colour.
    if (!active.isEmpty()) {
        QMenuBar *bar = Form1->menuBar();
        const QImage item = bar->grab(bar->actionGeometry(Form1->N1)).toImage();
        const QRgb highlight = bar->palette().color(QPalette::Highlight).rgb();
        int lit = 0;
        // Counts the pixels of exactly the highlight colour. The caption and its smoothed edges
        // are drawn in other colours, so a third of the item's area is asked for and not all of
        // it.
        for (int y = 0; y < item.height(); ++y)
            for (int x = 0; x < item.width(); ++x)
                lit += item.pixel(x, y) == highlight;
        QVERIFY2(lit > item.width() * item.height() / 3, qPrintable(QString::number(lit)));
    }
    // Enter after Escape is the focused button's again, and starts the countdown.
    QCOMPARE(Form1->Timer1.enabled(), keys.contains(Qt::Key_Escape));
}

void MainWindowTest::theFocusComesBackWhenADialogCloses_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("opened");
    // F10 picks the first item, two Rights reach "?", and Enter opens the box. In the other two
    // lists one Right reaches the settings, the first Down opens them at the volume, and a second
    // Down moves on to the sound choice.
    const QList<int> about{Qt::Key_F10, Qt::Key_Right, Qt::Key_Right, Qt::Key_Return};
    const QList<int> volume{Qt::Key_F10, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return};
    const QList<int> sound{Qt::Key_F10, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return};
    QTest::newRow("the about box, from «Поехали»") << "Button1" << about << "MessageBox";
    QTest::newRow("the about box, from «Минут:»") << "Edit2" << about << "MessageBox";
    QTest::newRow("the volume, from «Стоп»") << "Button2" << volume << "Form3";
    QTest::newRow("the sound choice, from «Секунд:»") << "Edit3" << sound << "Form4";
    // «Поехали» with letters in a field.
    QTest::newRow("the error box") << "Button1" << QList<int>{Qt::Key_Space} << "ErrorBox";
}

void MainWindowTest::theFocusComesBackWhenADialogCloses()
{
    QFETCH(QString, focused);
    QFETCH(QList<int>, keys);
    QFETCH(QString, opened);
    Program program;
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    // Only the error box needs a field that cannot be read. In the other rows the field holds a
    // valid number, so that no error box can appear in place of the dialog under test.
    control<QLineEdit>(Form1, "Edit1")->setText(opened == QLatin1String("ErrorBox") ? "x" : "0");
    // The focus is moved off its starting place before any key is sent, so the check at the end
    // shows that it returns to where it was and not simply to the first button.
    control<QWidget>(Form1, qPrintable(focused))->setFocus(Qt::TabFocusReason);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        program.time.at(i, [key = keys[i]] {
            QWidget *popup = QApplication::activePopupWidget();
            QTest::keyClick(popup ? popup : QApplication::focusWidget(), Qt::Key(key));
        });
    }
    QString seenOpen;
    // The times 10, 15 and 20 keep the order: look and close, give the window back its activation,
    // then see where the focus went. Looking at the focus in the closing step would be too early,
    // as the main window is not active yet.
    program.time.at(10, [&] {
        seenOpen = modal() ? modal()->objectName() : QString();
        if (modal())
            modal()->close();
    });
    // The window system gives the main window the focus back, as it does once a window
    // above it has closed; offscreen, nothing does.
    program.time.at(15, [] { Form1->activateWindow(); });
    QString seenFocus;
    program.time.at(20, [&] {
        seenFocus =
            QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    });
    program.time.runUntil(30);
    QCOMPARE(seenOpen, opened);
    QCOMPARE(seenFocus, focused);
    QVERIFY(!Form1->menuBar()->activeAction());
}

void MainWindowTest::labelsAreReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("switched");
    QTest::newRow("light: the designed colours") << false << false;
    QTest::newRow("dark") << true << false;
    QTest::newRow("dark chosen while the program runs") << true << true;
}

void MainWindowTest::labelsAreReadable()
{
    QFETCH(bool, dark);
    QFETCH(bool, switched);
    const QPalette light = QApplication::palette();
    QPalette night = light;
    night.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    night.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    night.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    // Set before the Program is built, so the forms are created under the dark palette. The third
    // row builds them under the light one and changes the palette afterwards, which tests that the
    // colours follow a change.
    if (dark && !switched)
        QApplication::setPalette(night);
    {
        // The inner block ends the Program before the light palette is put back, so its windows
        // never see that last change.
        Program program;
        if (switched)
            QApplication::setPalette(night);
        // The windows learn of a new palette through the event loop.
        program.time.runUntil(10);
        const struct {
            const char *name;
            // Label4 is compared with the highlight colour of the palette in force, so it has no
            // fixed value here; the other two have colours written out.
            QColor designed;
        } labels[] = {{"Label3", Qt::red},
                      {"Label4", QApplication::palette().color(QPalette::Highlight)},
                      {"Label5", QColor(0, 0x80, 0)}};
        for (const auto &l : labels) {
            auto *label = control<QLabel>(Form1, l.name);
            const QColor text = label->palette().color(QPalette::WindowText);
            const QColor background = label->palette().color(QPalette::Window);
            // On a dark background the exact colour is left open and just the contrast with the
            // background the label really has is judged. The light row demands the designed
            // colours unchanged.
            if (dark)
                QVERIFY2(rt::contrast(text, background) >= 4.5,
                         qPrintable(QStringLiteral("%1: %2 on %3")
                                        .arg(l.name, text.name(), background.name())));
            else
                QCOMPARE(text, l.designed);
        }
    }
    QApplication::setPalette(light);
}

void MainWindowTest::clock()
{
    // The wall clock starts at 10:00:00.999, so one virtual millisecond later it reaches 10:00:01.
    // A clock that ticked at whole virtual seconds instead of whole wall-clock seconds would show
    // 10:00:02 almost a second late and fail at 1003.
    Program program(10 * hour + 999);
    QStringList seen;
    // Looks just before and just after the wall clock's second boundaries, which fall on
    // virtual times 1, 1001 and 2001; the clock shows them a millisecond after.
    for (qint64 t : {1, 101, 1000, 1003, 2000, 2003})
        program.time.at(t, [&] { seen << statusText(); });
    program.time.runUntil(2100);
    // The text changes once a second, at the second.
    QCOMPARE(seen, (QStringList{"00:00:00", "   10:00:01", "   10:00:01", "   10:00:02",
                                "   10:00:02", "   10:00:03"}));
}

void MainWindowTest::clockStaysWhileAMenuItemIsPicked_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::newRow("F10 picks «Выход»") << QList<int>{Qt::Key_F10};
    QTest::newRow("F10, Right picks «Настройки»") << QList<int>{Qt::Key_F10, Qt::Key_Right};
    QTest::newRow("an item of the open menu")
        << QList<int>{Qt::Key_F10, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down};
}

// Qt sends a status tip whenever a menu item is highlighted, and a main window puts the tip into
// its status bar; an empty tip would wipe a text shown as an ordinary message. The clock's text
// has to survive that.
void MainWindowTest::clockStaysWhileAMenuItemIsPicked()
{
    QFETCH(QList<int>, keys);
    Program program;
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QStringList seen;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // The keys are sent from 500 on, well inside the first second. No tick falls between them
        // that could write the time again and hide that it had been wiped.
        program.time.at(500 + i, [&, key = keys[i]] {
            QWidget *popup = QApplication::activePopupWidget();
            QTest::keyClick(popup ? popup : QApplication::focusWidget(), Qt::Key(key));
            seen << statusText();
        });
    }
    // The next second is shown at 1001.
    program.time.at(990, [&] {
        seen << statusText();
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    program.time.runUntil(1000);
    // One look after each key and one more at 990, all with the time at which the clock started.
    QCOMPARE(seen, QStringList(keys.size() + 1, QStringLiteral("   12:00:00")));
}

void MainWindowTest::aboutBox()
{
    Program program;
    // The text separates its lines with carriage returns alone, and these two checks pin that
    // down. The comparison at the end rests on it: split at "\r", the source must give the same
    // lines as the box's text split at "\n".
    QVERIFY(AboutText.contains(u'\r'));
    QVERIFY(!AboutText.contains(u'\n'));
    QString shown;
    program.time.at(100, [] { Form1->N2->trigger(); });
    // A separate step, because the box can be examined only once the trigger at 100 has opened it.
    // A failing check leaves just this step, so the box would then stay open, which the last line
    // of the test would report.
    program.time.at(200, [&] {
        auto *box = qobject_cast<QMessageBox *>(modal());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Будильник"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        shown = box->text();
        click(box->button(QMessageBox::Ok));
    });
    program.time.runUntil(300);
    QCOMPARE(shown.split(u'\n'), AboutText.split(u'\r'));
    QVERIFY(!program.time.modalLeftOpen());
}

void MainWindowTest::exitEndsTheProgram_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Выход") << true;
    QTest::newRow("close box") << false;
}

void MainWindowTest::exitEndsTheProgram()
{
    QFETCH(bool, byMenu);
    Program program;
    program.time.at(0, [] { startCountdown("0", "1", "0"); });
    // The two branches of a conditional must agree in type: trigger() returns nothing and close()
    // a bool, so the latter is cast to void.
    program.time.at(5000, [byMenu] { byMenu ? Form1->N1->trigger() : (void)Form1->close(); });
    program.time.runUntilTheProgramEnds(100000);
    // The minute set at 0 would last until 60000. Ending at exactly 5000 shows that a running
    // countdown does not hold the program back, and that it did not merely run into the limit of
    // 100000.
    QCOMPARE(program.time.now(), 5000);
}

void MainWindowTest::timeLeftIsPaintedWhole_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("shown");

    for (const char *locale : {"ru_RU.UTF-8", "en_US.UTF-8", "C.UTF-8"}) {
        // The decimal separator is taken from each locale, because the longest texts contain one
        // and the hours typed in the last row have to use it to be read as a number.
        const QString point = rt::FormatSettings::fromLocale(locale).decimalSeparator;
        const auto row = [&](const char *name, const QString &hours, const QString &seconds,
                             const QString &shown) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(locale, name)))
                << QByteArray(locale) << hours << seconds << shown;
        };
        row("short", "0", "28", "0:00:27");
        row("25 hours", "25", "0", "24:59:59");
        row("thousands of hours", "9999", "0", "9998:59:59");
        row("a billion hours", "1000000000", "0", "999999999:59:59");
        row("eleven digits of hours", "99999999999", "0", "99999999998:59:59");
        row("very long", "1e300", "0", u'1' + point + QStringLiteral("0E300 ч"));
        // Close to the largest double. As milliseconds the span would overflow a double, since it
        // would have to be multiplied by 3600000, yet the display must still show its hours. The
        // digits are cut and not rounded: 1.797 becomes 1,7 or 1.7.
        row("the longest", u'1' + point + QStringLiteral("7976931348623157e308"), "0",
            u'1' + point + QStringLiteral("7E308 ч"));
    }
}

void MainWindowTest::timeLeftIsPaintedWhole()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, hours);
    QFETCH(QString, seconds);
    QFETCH(QString, shown);

    Program program(12 * hour, true, locale.constData());
    program.time.at(0, [&] { startCountdown(hours, "0", seconds); });
    program.time.at(51, [&] {
        auto *label = control<QLabel>(Form1, "Label2");
        QCOMPARE(label->text(), shown);
        // What the window shows of the label: a text cut by the label or by its group box
        // has fewer pixels than the same text drawn whole.
        const QRect place =
            QRect(label->mapTo(Form1, QPoint()), label->size()) &
            QRect(label->parentWidget()->mapTo(Form1, QPoint()), label->parentWidget()->size());
        const QImage window = Form1->grab().toImage();
        const QColor background = label->palette().color(QPalette::Window);
        const QRect seen = ink(window.copy(place), background.rgb());
        // Uses the label's own current font and colour, so a font that was made smaller to fit is
        // compared with itself. Only the sizes of the two boxes are compared; where the text
        // stands does not matter.
        const QRect whole = inkOfWholeText(
            label->text(), label->font(), label->palette().color(QPalette::WindowText), background);
        QVERIFY2(!seen.isEmpty(), "nothing painted");
        // A pixel either way is antialiasing; a cut glyph is many.
        QVERIFY2(std::abs(seen.width() - whole.width()) <= 2 &&
                     std::abs(seen.height() - whole.height()) <= 2,
                 qPrintable(QStringLiteral("%1x%2 of %3x%4 pixels painted")
                                .arg(seen.width())
                                .arg(seen.height())
                                .arg(whole.width())
                                .arg(whole.height())));
        // Small enough to fit, still large enough to read.
        QVERIFY2(label->font().pixelSize() >= 16,
                 qPrintable(QString::number(label->font().pixelSize())));
    });
    program.time.runUntil(100);
}

void MainWindowTest::typicalRun()
{
    Program program;
    AlarmDismisser alarms(program.time);
    QStringList seen;
    // Started at 1000 with 90 seconds, the countdown is due at 91000. At 2001 there are 88.999
    // seconds left, but the label still shows the second before, because the change is written a
    // moment after the boundary; by 2051 it reads 0:01:28. The same holds at 61001, which still
    // shows 0:00:30.
    program.time.at(1000, [] { startCountdown("0", "1", "30"); });
    // Each look comes just after a check.
    for (qint64 t : {1051, 1999, 2001, 2051, 61001, 90999})
        program.time.at(t, [&] { seen << remaining(); });
    // Runs 9 seconds past the ring, so that a second ring would be recorded and break the
    // comparison.
    program.time.runUntil(100000);
    QCOMPARE(seen, (QStringList{"0:01:29", "0:01:29", "0:01:29", "0:01:28", "0:00:30", "0:00:00"}));
    QCOMPARE(alarms.rings(), QList<qint64>{91000});
    QCOMPARE(remaining(), QStringLiteral("0:00:00"));
    // After the alarm the fields keep their texts, and Start counts the same span again.
    QCOMPARE(control<QLineEdit>(Form1, "Edit3")->text(), QStringLiteral("30"));
    QVERIFY(!Form1->Timer1.enabled());
}

void MainWindowTest::countdowns_data()
{
    QTest::addColumn<qint64>("startAt");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("shownAfterFirstCheck");
    QTest::addColumn<qint64>("ringAt");

    // The first check comes 50 milliseconds after the start, so a span that is already over rings
    // at 1000 + 50. The negative row adds up to 30 seconds minus 5 minutes and behaves the same:
    // it is not refused as an error.
    QTest::newRow("all zero rings at the first check")
        << 1000LL << QStringList{"0", "0", "0"} << "0:00:00" << 1050LL;
    QTest::newRow("a negative total rings at the first check")
        << 1000LL << QStringList{"0", "-5", "30"} << "0:00:00" << 1050LL;
    QTest::newRow("90 minutes are an hour and a half")
        << 0LL << QStringList{"0", "90", "0"} << "1:29:59" << 90 * 60000LL;
    QTest::newRow("fractional hours")
        << 0LL << QStringList{"1,5", "0", "0"} << "1:29:59" << 90 * 60000LL;
    QTest::newRow("blanks and exponent")
        << 0LL << QStringList{" 0 ", "0", "1e1"} << "0:00:09" << 10000LL;
    // Started at 30 and lasting 1020 milliseconds, it is due at 1050. Checks made at a fixed
    // interval from the start would fall on other moments and ring late.
    QTest::newRow("the ring comes at the due moment")
        << 30LL << QStringList{"0", "0", "1,02"} << "0:00:00" << 1050LL;
    // Rows without a ring time are watched for a second only.
    QTest::newRow("25 hours") << 0LL << QStringList{"25", "0", "0"} << "24:59:59" << -1LL;
    // The empty text means that the display is not compared for this row; what counts is that
    // nothing rings.
    QTest::newRow("a huge span neither rings nor fails")
        << 0LL << QStringList{"1e300", "0", "0"} << "" << -1LL;
}

void MainWindowTest::countdowns()
{
    QFETCH(qint64, startAt);
    QFETCH(QStringList, fields);
    QFETCH(QString, shownAfterFirstCheck);
    QFETCH(qint64, ringAt);

    Program program;
    AlarmDismisser alarms(program.time);
    // A text the label never has, so that a look that did not take place cannot pass for a right
    // one.
    QString shown = QStringLiteral("not yet");
    program.time.at(startAt, [&] { startCountdown(fields[0], fields[1], fields[2]); });
    program.time.at(startAt + 51, [&] { shown = remaining(); });
    program.time.runUntil((ringAt < 0 ? startAt : ringAt) + 1000);
    QCOMPARE(alarms.rings(), ringAt < 0 ? QList<qint64>{} : QList<qint64>{ringAt});
    // If the ring falls on the first check itself, the alarm has already opened by the time of the
    // look, and the text is not compared.
    if (!shownAfterFirstCheck.isEmpty() && (ringAt < 0 || ringAt > startAt + 50))
        QCOMPARE(shown, shownAfterFirstCheck);
}

void MainWindowTest::longSpansCountDownAndRing_data()
{
    // The spans around the limits of the libraries' timers: a signed and an unsigned 32-bit
    // count of milliseconds, and beyond. The window is hidden while they count, and shown
    // again ten seconds before the ring.
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("shownAfterFirstCheck");
    // A double, because the last row's 1e303 milliseconds fits no integer type. The countdowns
    // start at 0, so the same number is the moment of the ring and the length of the span.
    QTest::addColumn<double>("ringAt");

    QTest::newRow("2^31 ms") << QStringList{"0", "0", "2147483,648"} << "596:31:23" << 2147483648.0;
    QTest::newRow("597 hours") << QStringList{"597", "0", "0"} << "596:59:59" << 597 * 3600e3;
    QTest::newRow("2^32 ms") << QStringList{"0", "0", "4294967,296"} << "1193:02:47"
                             << 4294967296.0;
    QTest::newRow("a year") << QStringList{"8760", "0", "0"} << "8759:59:59" << 8760 * 3600e3;
    QTest::newRow("10^6 hours") << QStringList{"1000000", "0", "0"} << "999999:59:59"
                                << 1e6 * 3600e3;
    // It counts for ever: after 10^9 hours it has not rung.
    QTest::newRow("1e300 s") << QStringList{"0", "0", "1e300"} << "2,7E296 ч" << 1e303;
}

void MainWindowTest::longSpansCountDownAndRing()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, shownAfterFirstCheck);
    QFETCH(double, ringAt);

    // 3.6e15 milliseconds, which a 64-bit integer holds and which is below 2^53, so a double holds
    // it exactly as well. The comparison comes before the cast, because casting 1e303 to an
    // integer is undefined.
    constexpr qint64 longestRun = 1000000000LL * 3600000;
    const qint64 ring = ringAt < longestRun ? qint64(ringAt) : -1;
    const qint64 end = ring < 0 ? longestRun : ring + 1000;
    Program program;
    AlarmDismisser alarms(program.time);
    QString shown, before;
    program.time.at(0, [&] { startCountdown(fields[0], fields[1], fields[2]); });
    program.time.at(51, [&] { shown = remaining(); });
    program.time.at(100, [] { Form1->hide(); });
    // With a ring at end - 1000, the window comes back 10 seconds before it, and the look at end -
    // 10500 finds 9.5 seconds left, shown as 0:00:09. This proves that the display catches up
    // after being hidden for the whole span.
    program.time.at(end - 11000, [] { Form1->show(); });
    program.time.at(end - 10500, [&] { before = remaining(); });
    program.time.runUntil(end);
    QCOMPARE(shown, shownAfterFirstCheck);
    // In the row that does not ring, 10^9 hours are far below the last digit of 2,7E296, so the
    // text must be the one seen at the start.
    QCOMPARE(before, ring < 0 ? shownAfterFirstCheck : QStringLiteral("0:00:09"));
    QCOMPARE(alarms.rings(), ring < 0 ? QList<qint64>{} : QList<qint64>{ring});
    // The sound back end hears of the whole span.
    QVERIFY(!program.audio.hints.isEmpty());
    QCOMPARE(program.audio.hints.first().expected.kind, audio::Expected::Kind::Play);
    QCOMPARE(program.audio.hints.first().expected.msecs, ringAt);
}

void MainWindowTest::pastedTextIsReadWhole_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ringAt");

    // Longer than the 32767 characters a QLineEdit accepts by default. A field left at that limit
    // would drop the final "1" and read the hour as zero.
    const QString zeros(40000, u'0');
    QTest::newRow("40000 zeros and a one are an hour") << "Edit1" << zeros + u'1' << 3600000LL;
    QTest::newRow("a fraction of 40002 characters")
        << "Edit3" << QStringLiteral("2,") + zeros + u'5' << 2000LL;
}

void MainWindowTest::pastedTextIsReadWhole()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(qint64, ringAt);
    Program program;
    AlarmDismisser alarms(program.time);
    program.time.at(0, [&] {
        // Sets all fields and starts a countdown of zero, which rings at 50. That is why the
        // expected list below begins with a ring that has nothing to do with the pasted text.
        startCountdown("0", "0", "0");
        auto *edit = control<QLineEdit>(Form1, field.toLatin1().constData());
        edit->setFocus();
        edit->selectAll();
        QGuiApplication::clipboard()->setText(text);
        // Goes through the clipboard and the paste key, not setText(), so that whatever the field
        // does with typed or pasted input is part of the test.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), text);
    });
    program.time.at(100, [] { click(control<QPushButton>(Form1, "Button1")); });
    program.time.runUntil(ringAt + 1000);
    // The second start is at 100, so the pasted span counts from there: the hour is due at
    // 3600100, and the two seconds at 2100.
    QCOMPARE(alarms.rings(), (QList<qint64>{50, 100 + ringAt}));
}

void MainWindowTest::secondsCountEvenly_data()
{
    QTest::addColumn<QString>("hours");
    // The largest is about 3.6e18 milliseconds. It fits a signed 64-bit count, but neighbouring
    // doubles of that size lie 512 apart, so a time left kept as milliseconds in a double would
    // make the seconds uneven.
    for (const char *hours : {"1000000", "200000000000", "999999999999"})
        QTest::newRow(hours) << QString::fromLatin1(hours);
}

void MainWindowTest::secondsCountEvenly()
{
    // Up to the most hours written out, each second of the time left lasts a second, and the
    // display, read every millisecond, never shows more than is left.
    QFETCH(QString, hours);
    Program program;
    program.time.at(0, [&] { startCountdown(hours, "0", "0"); });
    QStringList seen;
    QList<qint64> changes;
    // Looks once in every millisecond from just after the first check and notes a text only when
    // it differs from the last. The time is copied into the step because it is read there, long
    // after the loop has ended.
    for (qint64 t = 51; t < 4000; ++t)
        program.time.at(t, [&, t] {
            if (seen.isEmpty() || seen.last() != remaining()) {
                seen << remaining();
                changes << t;
            }
        });
    program.time.runUntil(4000);
    const QString before = QString::number(hours.toLongLong() - 1);
    QCOMPARE(seen, QStringList({":59:59", ":59:58", ":59:57", ":59:56"})
                       .replaceInStrings(QRegularExpression(QStringLiteral("^")), before));
    // A second is shown from the first check after it has begun, which comes within the
    // millisecond the clock is read to.
    for (qsizetype i = 1; i < changes.size(); ++i)
        QVERIFY2(changes[i] > i * 1000 && changes[i] <= i * 1000 + 2,
                 qPrintable(QString::number(changes[i])));
}

void MainWindowTest::badFieldKeepsTheCountdown()
{
    Program program;
    AlarmDismisser alarms(program.time);
    QString box;
    program.time.at(0, [] { startCountdown("0", "0", "10"); });
    program.time.at(2000, [] {
        type(control<QLineEdit>(Form1, "Edit2"), "abc");
        // A valid change next to the bad one. If the fields were taken over one by one, the new 20
        // seconds could move the target before the bad field was noticed; the ring at 10000 shows
        // that nothing was taken.
        type(control<QLineEdit>(Form1, "Edit3"), "20");
        click(control<QPushButton>(Form1, "Button1"));
    });
    // The box stays open for a whole second of the running countdown before it is read and
    // dismissed. The run then goes on to 40000, far enough to record a second ring.
    program.time.at(3000, [&] {
        box = modal()->windowTitle() + u'|' + messageText(modal());
        click(qobject_cast<QMessageBox *>(modal())->button(QMessageBox::Ok));
    });
    program.time.runUntil(40000);
    QCOMPARE(box, QStringLiteral("Будильник|\"abc\" не является числом"));
    QCOMPARE(alarms.rings(), QList<qint64>{10000});
}

void MainWindowTest::badFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    // The rows come from a shared table. The text typed and the text the box quotes are separate
    // columns, because the box is compared with one and the field, at the end, with the other.
    for (const RefusedNumber &refused : refusedNumbers())
        QTest::newRow(refused.name) << refused.text << refused.quoted;
}

void MainWindowTest::badFields()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    Program program;
    AlarmDismisser alarms(program.time);
    QString box;
    program.time.at(0, [] { startCountdown("0", "0", "30"); });
    program.time.at(1000, [&] {
        // Pasted, as a user would put a megabyte into the field.
        control<QLineEdit>(Form1, "Edit2")->setText(text);
        click(control<QPushButton>(Form1, "Button1"));
    });
    program.time.at(1100, [&] {
        box = messageText(modal());
        click(qobject_cast<QMessageBox *>(modal())->button(QMessageBox::Ok));
    });
    // At 2002 the countdown has 27.998 seconds left, so 0:00:27 shows that the display went on
    // after the refused start and did not merely keep its last text.
    program.time.at(2002, [] { QCOMPARE(remaining(), QStringLiteral("0:00:27")); });
    program.time.runUntil(40000);
    QCOMPARE(box, QStringLiteral("\"%1\" не является числом").arg(quoted));
    // The running countdown goes on to its old target; the other fields are as they were.
    QCOMPARE(alarms.rings(), QList<qint64>{30000});
    QCOMPARE(control<QLineEdit>(Form1, "Edit3")->text(), QStringLiteral("30"));
    // The field keeps the whole text, however long.
    QCOMPARE(control<QLineEdit>(Form1, "Edit2")->text(), text);
}

void MainWindowTest::startWhileCountingReaims()
{
    Program program;
    AlarmDismisser alarms(program.time);
    program.time.at(0, [] { startCountdown("0", "0", "10"); });
    // Due at 10000 at first, the countdown is started again at 4000 from the unchanged fields and
    // must then ring at 14000 alone. The looks at 3999 and 4051 stand on either side of it: 6.001
    // seconds left of the old span, 9.949 of the new.
    program.time.at(4000, [] { click(control<QPushButton>(Form1, "Button1")); });
    program.time.at(3999, [] { QCOMPARE(remaining(), QStringLiteral("0:00:06")); });
    program.time.at(4051, [] { QCOMPARE(remaining(), QStringLiteral("0:00:09")); });
    program.time.runUntil(20000);
    QCOMPARE(alarms.rings(), QList<qint64>{14000});
}

void MainWindowTest::overflowIsRefused()
{
    Program program;
    QString box;
    // Well formed, but beyond the largest double of about 1.8e308. It has to be refused like a
    // text that is no number, whereas the 1e300 of other tests is accepted as a very long span.
    program.time.at(0, [] { startCountdown("1e400", "0", "0"); });
    program.time.at(100, [&] {
        box = messageText(modal());
        modal()->close();
    });
    program.time.runUntil(200);
    QCOMPARE(box, QStringLiteral("\"1e400\" не является числом"));
    QVERIFY(!Form1->Timer1.enabled());
}

void MainWindowTest::stop()
{
    Program program;
    AlarmDismisser alarms(program.time);
    program.time.at(0, [] { startCountdown("0", "0", "10"); });
    program.time.at(4070, [] { click(control<QPushButton>(Form1, "Button2")); });
    program.time.runUntil(20000);
    QVERIFY(alarms.rings().isEmpty());
    // At 4070 there are 5.93 seconds left. Stop leaves that second standing in the display,
    // although it sets the fields back to 0.
    QCOMPARE(remaining(), QStringLiteral("0:00:05"));
    // The sound back end hears at once that no ring is coming.
    QVERIFY(!program.audio.hints.isEmpty());
    QCOMPARE(program.audio.hints.last().expected.kind, audio::Expected::Kind::Nothing);
    QCOMPARE(program.audio.hints.last().at, 4070);
    for (const char *field : {"Edit1", "Edit2", "Edit3"})
        QCOMPARE(control<QLineEdit>(Form1, field)->text(), QStringLiteral("0"));

    // Stop while idle still resets the fields and leaves the display alone.
    program.time.at(21000, [] {
        startCountdown("1", "2", "3");
        click(control<QPushButton>(Form1, "Button2"));
        type(control<QLineEdit>(Form1, "Edit2"), "7");
        click(control<QPushButton>(Form1, "Button2"));
    });
    program.time.runUntil(22000);
    QCOMPARE(control<QLineEdit>(Form1, "Edit2")->text(), QStringLiteral("0"));
    QCOMPARE(remaining(), QStringLiteral("0:00:05"));
}

void MainWindowTest::whatWaitsForTheFirstFrameComesAfterIt()
{
    // Start-up leaves the sound library until the window is drawn: the call comes once, after
    // the first paint, and not again when the window is shown again.
    struct Window : QWidget {
        int paints = 0;
        void paintEvent(QPaintEvent *) override { ++paints; }
    } window;
    window.resize(100, 50);
    window.show();
    int calls = 0;
    // Minus one cannot be a count of paints, so a callback that came before the first paint, with
    // 0, is told apart from one that never came.
    int paintsBefore = -1;
    rt::whenFirstDrawn(&window, [&] {
        ++calls;
        paintsBefore = window.paints;
    });
    QTRY_COMPARE(calls, 1);
    QVERIFY(paintsBefore >= 1);
    // Hiding and showing brings a new exposure and a new paint, which would call again if the
    // callback were still attached. The events are processed before the count is compared, so that
    // such a call has had its chance.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
}

void MainWindowTest::wakesOnlyWhenSomethingCanChange()
{
    Program program;
    program.time.runUntil(60000);
    // Idle, the clock wakes once a second.
    const qint64 idle = program.time.wakeups();
    QVERIFY2(idle <= 61, qPrintable(QString::number(idle)));
    // Counting, the time left adds one wake a second, and the ring comes at its moment.
    AlarmDismisser alarms(program.time);
    program.time.at(60500, [] { startCountdown("0", "1", "0"); });
    program.time.runUntil(121000);
    // The counter runs from the start of the Program, so the idle minute is taken off. The
    // remaining 61 seconds may cost two wakes each: one for the clock, one for the time left.
    const qint64 counting = program.time.wakeups() - idle;
    QVERIFY2(counting <= 2 * 61, qPrintable(QString::number(counting)));
    QCOMPARE(alarms.rings(), QList<qint64>{120500});
}

void MainWindowTest::aSecondOfCountdownRepaintsOnlyWhatChanged()
{
    Program program;
    // Returns false, so it watches without stopping any event: the widgets still paint themselves
    // as usual.
    struct Paints : QObject {
        QStringList painted;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted.append(watched->objectName());
            return false;
        }
    } paints;
    program.time.at(0, [] { startCountdown("0", "1", "0"); });
    // Put in place halfway between two seconds, so that the painting done at start-up and at the
    // countdown's start is not recorded and exactly one change of second, near 3000, lies before
    // the look at 3500.
    program.time.at(2500, [&] {
        Form1->installEventFilter(&paints);
        for (QWidget *widget : Form1->findChildren<QWidget *>())
            widget->installEventFilter(&paints);
    });
    program.time.at(3500, [&] {
        // The time left and the clock have each changed once; nothing else was painted, not
        // even the group box around the time left.
        paints.painted.removeDuplicates();
        paints.painted.sort();
        QCOMPARE(paints.painted, (QStringList{"Label2", "StatusBar1"}));
        // And the screen shows what painting the whole window afresh shows.
        const QImage screen = Form1->screen()
                                  ->grabWindow(Form1->winId())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(screen, Form1->grab().toImage().convertToFormat(QImage::Format_RGB32));
    });
    program.time.runUntil(3600);
}

void MainWindowTest::unseenWindowSleepsUntilTheRing_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::newRow("minimised") << true;
    QTest::newRow("hidden") << false;
}

void MainWindowTest::unseenWindowSleepsUntilTheRing()
{
    QFETCH(bool, minimised);
    Program program;
    AlarmDismisser alarms(program.time);
    qint64 wakeups = 0;
    const auto unseen = [&] {
        if (minimised)
            Form1->showMinimized();
        else
            Form1->hide();
    };
    // Counts from the last value stored in wakeups. That value is taken half a second after the
    // window disappears, so the work of hiding or minimising it is not counted.
    const auto wokenSince = [&] { return program.time.wakeups() - wakeups; };
    // Started at 1000, the five minutes end at 301000. Between 10500 and 200000 a window in view
    // would wake about 190 times for the clock alone, against the 3 allowed here.
    program.time.at(1000, [] { startCountdown("0", "5", "0"); });
    program.time.at(10000, unseen);
    program.time.at(10500, [&] { wakeups = program.time.wakeups(); });
    program.time.at(200000, [&] {
        QVERIFY2(wokenSince() <= 3, qPrintable(QString::number(wokenSince())));
        Form1->showNormal();
    });
    // Seen again, the window shows the time and the time left of this moment.
    program.time.at(200500, [] {
        QCOMPARE(statusText(), QStringLiteral("   12:03:20"));
        QCOMPARE(remaining(), QStringLiteral("0:01:40"));
    });
    program.time.at(210000, unseen);
    program.time.at(210500, [&] { wakeups = program.time.wakeups(); });
    // One millisecond before the ring, so that the wakes of the ring itself stay out of the count.
    program.time.at(
        300999, [&] { QVERIFY2(wokenSince() <= 2, qPrintable(QString::number(wokenSince()))); });
    program.time.runUntil(302000);
    QCOMPARE(alarms.rings(), QList<qint64>{301000});
}

void MainWindowTest::clockFollowsTheWallClockBeingSet()
{
    Program program;
    QString shown;
    // The argument moves the wall clock by that many milliseconds; it is not a time of day.
    // Seconds are unchanged by a whole hour, so 12:00:10 becomes 13:00:10, and it must show within
    // about a tenth of a second, before the next tick at 11000.
    program.time.at(10500, [&] { program.time.setWallClock(3600000); });
    program.time.at(10601, [&] { shown = statusText(); });
    program.time.runUntil(11000);
    QCOMPARE(shown, QStringLiteral("   13:00:10"));
}

void MainWindowTest::clockChanges_data()
{
    QTest::addColumn<qint64>("wallStart");
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("ringAt");

    // The countdown starts at 10000 and is due at 70000 in virtual time. The first three rows must
    // ring exactly then, whatever the wall clock does: passing midnight or being moved an hour
    // either way must neither shorten nor lengthen the minute.
    QTest::newRow("across midnight") << 23 * hour + 59 * 60000 + 30000 << "none" << 70000LL;
    QTest::newRow("wall clock set forward") << 12 * hour << "wall+3600000" << 70000LL;
    QTest::newRow("wall clock set back") << 12 * hour << "wall-3600000" << 70000LL;
    // Asleep from 10010 for 120000 milliseconds, the machine wakes at 130010, a minute past the
    // due moment. The alarm must ring at once on waking, not be skipped and not count the rest of
    // its minute.
    QTest::newRow("sleep through the due moment") << 12 * hour << "sleep120000" << 130010LL;
}

void MainWindowTest::clockChanges()
{
    QFETCH(qint64, wallStart);
    QFETCH(QString, change);
    QFETCH(qint64, ringAt);

    Program program(wallStart);
    AlarmDismisser alarms(program.time);
    QString shown;
    program.time.at(10000, [] { startCountdown("0", "1", "0"); });
    program.time.at(10010, [&] {
        // The rest of the text is the amount: "wall-3600000" leaves "-3600000" with its sign,
        // which sets the clock back. "none" matches neither branch and changes nothing.
        if (change.startsWith(QLatin1String("wall")))
            program.time.setWallClock(change.mid(4).toLongLong());
        else if (change.startsWith(QLatin1String("sleep")))
            program.time.sleep(change.mid(5).toLongLong());
    });
    program.time.at(40001, [&] { shown = remaining(); });
    program.time.runUntil(200000);
    QCOMPARE(alarms.rings(), QList<qint64>{ringAt});
    // Virtual time 40001 lies inside the sleep, so that row says nothing about the display
    // halfway. In the others 29.999 seconds are left, and the label still shows the 0:00:30 that
    // it is about to replace.
    if (!change.startsWith(QLatin1String("sleep")))
        QCOMPARE(shown, QStringLiteral("0:00:30"));
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
