// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "forms/Unit1.h"

#include "audio/AudioBackend.h"
#include "audio/MMSystem.h"
#include "forms/Design.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "runtime/Application.h"
#include "runtime/Controls.h"
#include "runtime/SysUtils.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>

#include <limits>

long double AlarmTime = 0;
TForm1 *Form1 = nullptr;

const QString AboutText =
    QStringLiteral("Прога - будильник, издает звук через указанный промежуток времени\r"
                   "Написали разработчики «Будильника»");

namespace
{

// The clip the ring starts with. The sound back end is told it with the moment it is due, and
// starts it then itself should the ring's play come late, this thread held up.
const char *const ringClip = "Gzvuk";

QLabel *label(QWidget *parent, const char *name, const QString &text, QRect geometry,
              const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    // Labels size themselves to their text, as designed, and may grow where a font is wider.
    label->setGeometry(QRect(geometry.topLeft(), geometry.size().expandedTo(label->sizeHint())));
    return label;
}

QLineEdit *edit(QWidget *parent, const char *name, QLabel *buddy, QRect geometry)
{
    auto *edit = new QLineEdit(QStringLiteral("0"), parent);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(rt::designFont(rt::designSerif, 13, true));
    edit->setGeometry(geometry);
    // The fields take text of any length, where the edit control would keep only 32767 units.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setAccessibleName(buddy->text().chopped(1));
    buddy->setBuddy(edit);
    return edit;
}

TButton *button(QWidget *parent, const char *name, const QString &caption, QRect geometry)
{
    auto *button = new TButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(rt::designFont(rt::designSerif, 16));
    button->setGeometry(geometry);
    return button;
}

QAction *menuItem(TForm1 *owner, const char *name, const QString &caption,
                  void (TForm1::*onClick)())
{
    auto *item = new QAction(caption, owner);
    item->setObjectName(QLatin1String(name));
    QObject::connect(item, &QAction::triggered, owner,
                     rt::handler([owner, onClick] { (owner->*onClick)(); }));
    return item;
}

} // namespace

TForm1::TForm1()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(rt::title());
    setFont(rt::windowFont());

    auto *client = new QWidget(this);
    setCentralWidget(client);

    Button1 = button(client, "Button1", QStringLiteral("Поехали"), design::Form1::Button1);
    Label1 = label(client, "Label1", QStringLiteral("Через сколько разбудить?"), {7, 16, 187, 19},
                   rt::designFont(rt::designSerif, 16, true));
    Label3 = label(client, "Label3", QStringLiteral("Часов:"), {8, 38, 52, 21},
                   rt::designFont(rt::designSerif, 19));
    Label4 = label(client, "Label4", QStringLiteral("Минут:"), {8, 62, 57, 21},
                   rt::designFont(rt::designSerif, 19));
    Label5 = label(client, "Label5", QStringLiteral("Секунд:"), {8, 86, 63, 21},
                   rt::designFont(rt::designSerif, 19));
    colourLabels();
    Edit1 = edit(client, "Edit1", Label3, design::Form1::Edit1);
    Edit2 = edit(client, "Edit2", Label4, design::Form1::Edit2);
    Edit3 = edit(client, "Edit3", Label5, design::Form1::Edit3);
    Button2 = button(client, "Button2", QStringLiteral("Стоп"), design::Form1::Button2);

    GroupBox1 = new QGroupBox(QStringLiteral("Осталось:"), client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(design::Form1::GroupBox1);
    Label2 = new TLabel(QStringLiteral("0:00:00"), GroupBox1, design::Form1::Label2,
                        rt::designFont(rt::designSerif, 48));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAccessibleTitle(GroupBox1->title().chopped(1));

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(21);
    StatusBar1->setSimpleText(QStringLiteral("00:00:00"));
    setStatusBar(StatusBar1);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    N1 = menuItem(this, "N1", QStringLiteral("Выход"), &TForm1::N1Click);
    N3 = new QMenu(QStringLiteral("Настройки"), this);
    N3->setObjectName(QStringLiteral("N3"));
    N4 = menuItem(this, "N4", QStringLiteral("Громкость"), &TForm1::N4Click);
    N5 = menuItem(this, "N5", QStringLiteral("Выбрать звук"), &TForm1::N5Click);
    N2 = menuItem(this, "N2", QStringLiteral("?"), &TForm1::N2Click);
    rt::setAccessibleName(N2, QStringLiteral("О программе"));
    N3->addActions({N4, N5});
    MainMenu1->addAction(N1);
    MainMenu1->addMenu(N3);
    MainMenu1->addAction(N2);
    // F10 opens the menu, as on the Linux desktops, so that it is reached by keyboard too.
    rt::addMenuKey(MainMenu1);

    // While the window is not seen, the countdown wakes only to ring and the clock not at all.
    Timer1.showsIn(this);
    Timer3.showsIn(this);
    // While the countdown runs the desktop is asked not to suspend the machine on idle, which
    // would hold the alarm back until the user came back.
    Timer1.whenSwitched(
        [this](bool counting) { counting ? m_awake.hold(this) : m_awake.release(); });
    rt::whenLeaving(this, [this] { m_awake.release(); });
    // The repeats of a ringing alarm may be handed to the sound server ahead of time; they are
    // called off the moment they stop.
    Timer2.whenSwitched([](bool ringing) {
        if (!ringing)
            audio::expect(audio::Expected::nothing());
    });

    connect(Button1, &QPushButton::clicked, this, rt::handler([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, rt::handler([this] { Button2Click(); }));
    rt::setTabOrder({Button1, Edit1, Edit2, Edit3, Button2});
    rt::keepFocusOnControls(this);

    // The designed client area lies below the menu bar; the status bar is docked at its foot.
    resize(design::Form1::client + QSize(0, MainMenu1->sizeHint().height()));
    move(204, 114);

    // A new run starts from no target; the tests make the windows more than once.
    AlarmTime = 0;
    rt::guarded([this] { FormCreate(); });
}

void TForm1::Button1Click()
{
    const long double hours = rt::strToFloat(Edit1->text());
    const long double minutes = rt::strToFloat(Edit2->text());
    const long double seconds = rt::strToFloat(Edit3->text());
    AlarmTime = hours / 24 + minutes / 1440 + seconds / 86400;
    // The target lies on the countdown clock, not the time of day, so that midnight, a clock
    // being set or the machine sleeping never holds the alarm back.
    AlarmTime = rt::countdownTime() + AlarmTime;
    Timer1.setEnabled(true);
    // The sound server is asked for a stream only shortly before the ring, so that it sleeps
    // until then.
    audio::expect(audio::Expected::playIn(rt::dueIn(AlarmTime - rt::countdownTime()), ringClip));
}

void TForm1::Timer1Timer()
{
    if (rt::reached(rt::countdownTime(), AlarmTime)) {
        PlaySoundA(ringClip, HInstance, SND_RESOURCE | SND_ASYNC);
        Timer2.setEnabled(true);
        Timer1.setEnabled(false);
        Form2->ShowModal();
        return;
    }
    const long double left = AlarmTime - rt::countdownTime();
    // The time left is written as a span, not as a time of day.
    Label2->setCaption(rt::durationToStr(left));
    // Nothing shown can change before the next whole second left, or the due moment; nothing
    // but what is shown before the due moment.
    Timer1.idleFor(rt::durationTextChangesIn(left), rt::dueIn(left));
}

void TForm1::Button2Click()
{
    Timer1.setEnabled(false);
    audio::expect(audio::Expected::nothing());
    AlarmTime = 0;
    Edit1->setText(QStringLiteral("0"));
    Edit2->setText(QStringLiteral("0"));
    Edit3->setText(QStringLiteral("0"));
}

void TForm1::Timer2Timer()
{
    // An index without a clip of its own keeps the interval and repeats the first clip.
    const TSound *sound = SoundOf(SoundIndex);
    if (sound)
        Timer2.setInterval(sound->interval);
    PlaySoundA(sound ? sound->clip : "ZdKuznica0", HInstance, SND_RESOURCE | SND_ASYNC);
    // The clip comes again on the timer's beat, so the sound thread need not wake for each.
    audio::expect(audio::Expected::repeatsEvery(Timer2.interval()));
}

void TForm1::Timer3Timer()
{
    const double now = rt::timeOfDay();
    StatusBar1->setSimpleText(QStringLiteral("   ") + rt::timeToStr(now));
    // The clock shows whole seconds: nothing can change before the next one.
    Timer3.idleFor(rt::timeTextChangesIn(now));
}

void TForm1::N1Click()
{
    close();
}

void TForm1::N2Click()
{
    rt::showMessage(AboutText);
}

void TForm1::N4Click()
{
    Form3->ShowModal();
}

void TForm1::FormCreate()
{
    // Both channels start at the level the volume slider's start position stands for, rather
    // than the right one silent.
    SetWaveVolume(DWORD(audio::startLevel) << 16 | audio::startLevel);
}

void TForm1::N5Click()
{
    Form4->ShowModal();
}

void TForm1::colourLabels()
{
    rt::setTextColor(Label3, Qt::red);
    // The colour of the active window's caption, which the palette calls the highlight.
    rt::setTextColor(Label4, palette().color(QPalette::Highlight));
    rt::setTextColor(Label5, QColor(0, 0x80, 0));
}

void TForm1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // A new palette, say a dark one chosen while the program runs, gets readable labels.
    if (event->type() == QEvent::PaletteChange)
        colourLabels();
}

void TForm1::showEvent(QShowEvent *event)
{
    rt::keepOnScreen(this);
    QMainWindow::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    rt::terminate();
}
