// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "audio/AudioBackend.h"
#include "audio/MMSystem.h"
#include "audio/Wave.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "support/Program.h"

#include <QFile>
#include <QGroupBox>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

namespace
{

// A missing resource gives an empty array, which the size check in embeddedClips() turns into a
// failure.
QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/resources/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hands the reader a view of the bytes, not a copy, so they must stay alive during the call.
std::optional<audio::Wave> read(const QByteArray &bytes)
{
    return audio::readWave(
        {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())});
}

// Writes the lowest byte first, as RIFF files store numbers: 22050 is 0x5622 and becomes 22 56 00
// 00. The four bytes must already be there.
void put32(QByteArray &bytes, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

// Builds tag, size and body. The tag is taken as exactly four bytes, so it may contain a zero.
QByteArray chunk(const char *tag, const QByteArray &body)
{
    QByteArray c(tag, 4);
    c += QByteArray(4, 0);
    put32(c, 4, quint32(body.size()));
    c += body;
    // Chunks start at even offsets. The size field leaves the pad byte out: a body of "abc" states
    // 3 but takes 4 bytes.
    if (body.size() % 2)
        c += '\0';
    return c;
}

// The 16 bytes of a "fmt " body. Tag, channels, frame size and bits are two-byte fields of which
// only the low byte is written, so each must stay below 256. Two channels of 16 bits give 4 bytes
// a frame and 88,200 bytes a second.
QByteArray format(int tag, int channels, int bits)
{
    QByteArray f(16, 0);
    f[0] = char(tag);
    f[2] = char(channels);
    put32(f, 4, 22050);
    put32(f, 8, quint32(22050 * channels * bits / 8));
    f[12] = char(channels * bits / 8);
    f[14] = char(bits);
    return f;
}

QByteArray riff(const QByteArray &chunks)
{
    QByteArray file = QByteArray("RIFF") + QByteArray(4, 0) + "WAVE" + chunks;
    // The outer size counts everything after itself, which leaves out the first 8 bytes.
    put32(file, 4, quint32(file.size() - 8));
    return file;
}

// One line a play, such as "Gzvuk 5000/5000", without its time. Tests that care about the moment
// read audio.plays themselves.
QStringList plays(const RecordingAudio &audio)
{
    QStringList out;
    for (const auto &p : audio.plays)
        out << QStringLiteral("%1 %2/%3").arg(p.clip).arg(p.left).arg(p.right);
    return out;
}

} // namespace

// The reader tests work on bytes built by the helpers above. The dialog tests queue user acts at
// moments of virtual time, run the clock past them and compare what the recording backend heard.
// Opening a dialog may not return until it closes, so acts inside it are queued as separate, later
// events.
class SoundTest : public QObject
{
    Q_OBJECT
private slots:
    void embeddedClips_data();
    void embeddedClips();
    void clipsAreFoundWithoutRegardToCase();
    void readerAcceptsChunksInAnyOrder();
    void readerRefusesBrokenFiles_data();
    void readerRefusesBrokenFiles();
    void conversionToStereo();
    void preview_data();
    void preview();
    void enterInTheComboBoxPreviews();
    void soundDialogKeepsItsChoice();
    void firstDownPicksTheFirstSound();
    void volume_data();
    void volume();
    void noVolumeControl();
    void deviceCapabilitiesFillOnlyWhatIsGiven();
    void dialogLayouts();
    void dialogsReopenWithTheFocusOnTheirFirstControl_data();
    void dialogsReopenWithTheFocusOnTheirFirstControl();
};

void SoundTest::embeddedClips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("dataSize");

    // The file size exceeds the data size by the 44 bytes of headers. For the chimes it is 92,
    // which leaves 48 for the chunk after the data.
    QTest::newRow("anvil") << "ZdKuznica0" << 4464 << 1 << 8 << 4420;
    QTest::newRow("signal") << "Gzvuk" << 24076 << 1 << 16 << 24032;
    QTest::newRow("chimes") << "chimes1" << 50780 << 2 << 16 << 50688;
}

void SoundTest::embeddedClips()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(int, channels);
    QFETCH(int, bits);
    QFETCH(int, dataSize);

    const QByteArray bytes = resource(name + QStringLiteral(".wav"));
    QCOMPARE(bytes.size(), size);
    // Fixes the layout the other offsets rely on: a "fmt " body of 16 bytes, so that the samples
    // begin at 44. The length is given because the text contains zeros.
    QCOMPARE(bytes.mid(12, 8), QByteArray("fmt \x10\0\0\0", 8));
    const auto wave = read(bytes);
    QVERIFY(wave);
    QCOMPARE(wave->channels, channels);
    QCOMPARE(wave->bits, bits);
    QCOMPARE(wave->rate, 22050);
    QCOMPARE(int(wave->data.size()), dataSize);
    // Only the third clip carries an info chunk, after its data.
    QCOMPARE(bytes.indexOf("LIST") == 44 + dataSize, name == QLatin1String("chimes1"));
    // Every clip really sounds: its loudest sample is well above silence.
    const std::vector<std::int16_t> samples = audio::toStereo16(*wave);
    // Compares as int, because the absolute value of -32768 does not fit in 16 bits.
    const auto loudest = std::max_element(samples.begin(), samples.end(),
                                          [](int a, int b) { return std::abs(a) < std::abs(b); });
    // 8000 is about a quarter of full scale.
    QVERIFY(std::abs(*loudest) > 8000);
}

// The name has to match as a whole, so "Gzvuk2" finds nothing, and a refused call leaves no play
// behind. A play is recorded under the clip's own spelling, not the caller's.
void SoundTest::clipsAreFoundWithoutRegardToCase()
{
    VirtualTime time;
    RecordingAudio audio(time);
    QCOMPARE(PlaySoundA("gzVUK", HInstance, SND_RESOURCE | SND_ASYNC), 1);
    QCOMPARE(PlaySoundA("CHIMES1", HInstance, SND_RESOURCE | SND_ASYNC), 1);
    QCOMPARE(PlaySoundA("Gzvuk2", HInstance, SND_RESOURCE | SND_ASYNC), 0);
    QCOMPARE(PlaySoundA("", HInstance, SND_RESOURCE | SND_ASYNC), 0);
    // Only the program's own clips are played: without SND_RESOURCE the name is a file's.
    QCOMPARE(PlaySoundA("Gzvuk", HInstance, SND_ASYNC), 0);
    QCOMPARE(audio.plays.size(), 2);
    QCOMPARE(audio.plays[0].clip, QStringLiteral("Gzvuk"));
    QCOMPARE(audio.plays[1].clip, QStringLiteral("chimes1"));
}

void SoundTest::readerAcceptsChunksInAnyOrder()
{
    const QByteArray data("\x01\x02\x03\x04", 4);
    // The junk body has an odd length, so a reader that does not skip the pad byte would look for
    // the next tag one byte early. The data also stands before the format that describes it.
    const QByteArray file =
        riff(chunk("junk", "abc") + chunk("data", data) + chunk("fmt ", format(1, 2, 16)));
    const auto wave = read(file);
    QVERIFY(wave);
    QCOMPARE(wave->channels, 2);
    QCOMPARE(
        QByteArray(reinterpret_cast<const char *>(wave->data.data()), qsizetype(wave->data.size())),
        data);
}

void SoundTest::readerRefusesBrokenFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray good = resource(QStringLiteral("Gzvuk.wav"));
    // The cuts fall in and around each header: 12 ends the RIFF header, 20 the head of "fmt ", 35
    // is one byte short of its body, 44 leaves the data chunk with no data.
    for (int cut : {0, 4, 11, 12, 20, 35, 43, 44, 1000, int(good.size()) - 1}) {
        QByteArray truncated = good.left(cut);
        QTest::addRow("cut at %d", cut) << truncated;
        // With the outer size corrected, only the inner chunks can give the cut away: at 44 the
        // data chunk still claims 24,032 bytes. Cuts shorter than 8 have no complete size field to
        // correct.
        if (truncated.size() >= 8) {
            put32(truncated, 4, quint32(truncated.size() - 8));
            QTest::addRow("cut at %d, sizes mended", cut) << truncated;
        }
    }
    QByteArray huge = good;
    // Offset 40 holds the size of the data chunk. In 32 bits, 44 plus this value wraps round to 28
    // and would seem to lie within the file.
    put32(huge, 40, 0xFFFFFFF0u);
    QTest::newRow("data longer than the file") << huge;
    QTest::newRow("not RIFF") << QByteArray("RIFX").append(good.mid(4));
    QTest::newRow("no fmt") << riff(chunk("data", "ab"));
    QTest::newRow("no data") << riff(chunk("fmt ", format(1, 1, 8)));
    // Fourteen bytes end just before the bits field.
    QTest::newRow("short fmt") << riff(chunk("fmt ", format(1, 1, 8).left(14)) +
                                       chunk("data", "ab"));
    // Read as 16 bytes, the chunk after it would give 8 bits.
    QTest::newRow("short fmt, 8 bits after it") << riff(
        chunk("fmt ", format(1, 1, 8).left(14)) + chunk("\x08\0xx", "") + chunk("data", "ab"));
    // In this row and the next two the data is a whole number of frames, so nothing but the named
    // property can be the reason for refusal.
    QTest::newRow("not PCM") << riff(chunk("fmt ", format(3, 1, 16)) + chunk("data", "abcd"));
    QTest::newRow("24 bit") << riff(chunk("fmt ", format(1, 1, 24)) + chunk("data", "abc"));
    QTest::newRow("3 channels") << riff(chunk("fmt ", format(1, 3, 8)) + chunk("data", "abc"));
    // A frame takes 4 bytes here, so 6 bytes are one and a half.
    QTest::newRow("half a frame") << riff(chunk("fmt ", format(1, 2, 16)) +
                                          chunk("data", "abcdef"));
}

// QByteArray keeps a zero after its last byte, where a read one past the end would go unnoticed;
// the vector has no such byte.
void SoundTest::readerRefusesBrokenFiles()
{
    QFETCH(QByteArray, file);
    // A copy of exactly the given size, so that reading past its end is caught by the sanitizers.
    std::vector<std::uint8_t> exact(file.begin(), file.end());
    QVERIFY(!audio::readWave(exact));
}

// Eight-bit samples are unsigned around 0x80: 0xFF gives (255 - 128) * 256 = 32512 and 0x00 gives
// -32768, each doubled for the two channels. Sixteen-bit samples are signed with the low byte
// first, so FF FF is -1, and stereo passes through unchanged.
void SoundTest::conversionToStereo()
{
    const QByteArray eight =
        riff(chunk("fmt ", format(1, 1, 8)) + chunk("data", QByteArray("\x80\xFF\x00", 3)));
    QCOMPARE(audio::toStereo16(*read(eight)),
             (std::vector<std::int16_t>{0, 0, 32512, 32512, -32768, -32768}));
    const QByteArray sixteen =
        riff(chunk("fmt ", format(1, 2, 16)) + chunk("data", QByteArray("\x01\x00\xFF\xFF", 4)));
    QCOMPARE(audio::toStereo16(*read(sixteen)), (std::vector<std::int16_t>{1, -1}));
}

// An empty choice leaves the dialog as it opened, and the preview then plays the first sound. The
// level 5000 is the start-up slider position of 50 times 100.
void SoundTest::preview_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("heard");

    QTest::newRow("untouched") << "" << QStringList{"ZdKuznica0 5000/5000"};
    QTest::newRow("1") << "1" << QStringList{"ZdKuznica0 5000/5000"};
    QTest::newRow("2") << "2" << QStringList{"Gzvuk 5000/5000"};
    QTest::newRow("3") << "3" << QStringList{"chimes1 5000/5000"};
    QTest::newRow("4 is silent") << "4" << QStringList{};
    QTest::newRow("5 is silent") << "5" << QStringList{};
    QTest::newRow("typed text that is no item is silent") << "typed:loud" << QStringList{};
    QTest::newRow("typed item text") << "typed:3" << QStringList{"chimes1 5000/5000"};
}

void SoundTest::preview()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, heard);
    Program program;
    program.time.at(0, [] { Form1->N5->trigger(); });
    program.time.at(10, [choice] {
        if (!choice.isEmpty())
            chooseSound(choice);
        // The first click asks for the preview, the second closes the dialog. The whole list of
        // plays is compared, so a sound made by choosing or closing would fail the test too.
        click(control<QToolButton>(Form4, "SpeedButton1"));
        click(control<QPushButton>(Form4, "Button1"));
    });
    program.time.runUntil(100);
    QCOMPARE(plays(program.audio), heard);
    // The combo box has index -1 for a text that is no item; stored in one byte it is 255.
    if (choice == QLatin1String("typed:loud"))
        QCOMPARE(SoundIndex, 255);
}

// Enter in the combo box must play the choice and leave the dialog open. The keypad's Enter has to
// work like Return.
void SoundTest::enterInTheComboBoxPreviews()
{
    Program program;
    auto *box = control<TComboBox>(Form4, "ComboBox1");
    QSignalSpy reachedTheBox(box->lineEdit(), &QLineEdit::returnPressed);
    program.time.at(0, [] { Form1->N5->trigger(); });
    program.time.at(10, [box] {
        QCOMPARE(QApplication::focusWidget(), box);
        chooseSound("2");
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Pressed again while the clip sounds, it starts the clip afresh.
    program.time.at(100, [box] { QTest::keyClick(box, Qt::Key_Enter); });
    program.time.at(200, [] {
        // A failed check in a lambda returns from the lambda only; the test function runs on, but
        // the failure is recorded.
        QVERIFY(Form4->isVisible());
        Form4->close();
    });
    program.time.runUntil(300);
    QCOMPARE(plays(program.audio), (QStringList{"Gzvuk 5000/5000", "Gzvuk 5000/5000"}));
    QCOMPARE(program.audio.plays[1].at, 100);
    // Both keys also arrived at the line edit, so the preview does not swallow them on the way.
    QCOMPARE(reachedTheBox.count(), 2);
}

// Closes the dialog by its close box, opens it again and previews there. The single play shows
// that choosing, closing and reopening make no sound.
void SoundTest::soundDialogKeepsItsChoice()
{
    Program program;
    auto *box = control<TComboBox>(Form4, "ComboBox1");
    QString before;
    program.time.at(0, [&] {
        // Read before the dialog opens for the first time, so it is the untouched start-up text.
        before = box->currentText();
        Form1->N5->trigger();
    });
    program.time.at(10, [] {
        chooseSound("3");
        Form4->close();
    });
    program.time.at(20, [] { Form1->N5->trigger(); });
    program.time.at(30, [] { click(control<QToolButton>(Form4, "SpeedButton1")); });
    program.time.at(40, [] { click(control<QPushButton>(Form4, "Button1")); });
    program.time.runUntil(100);
    QCOMPARE(before, QStringLiteral("Выбрать"));
    QCOMPARE(box->currentText(), QStringLiteral("3"));
    QCOMPARE(plays(program.audio), QStringList{"chimes1 5000/5000"});
}

void SoundTest::firstDownPicksTheFirstSound()
{
    Program program;
    auto *box = control<TComboBox>(Form4, "ComboBox1");
    QStringList seen;
    program.time.at(0, [] { Form1->N5->trigger(); });
    // The box starts with no item, index -1, so the first Down must land on item 0. After each key
    // SoundIndex is read rather than the box, which shows that the choice takes effect at once,
    // before the dialog closes.
    program.time.at(10, [&] {
        seen << box->currentText() + u'/' + QString::number(box->currentIndex());
        QTest::keyClick(box, Qt::Key_Down);
        seen << box->currentText() + u'/' + QString::number(SoundIndex);
        QTest::keyClick(box, Qt::Key_Down);
        seen << box->currentText() + u'/' + QString::number(SoundIndex);
        Form4->close();
    });
    program.time.runUntil(100);
    QCOMPARE(seen, (QStringList{"Выбрать/-1", "1/0", "2/1"}));
}

// The caption shows the slider position, and both channels get 100 times that: 598 gives 59800.
// The top, 60000, still fits the 16 bits that a channel's volume has.
void SoundTest::volume_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("heard");

    QTest::newRow("start-up level in both channels") << QList<int>{} << "50"
                                                     << "Gzvuk 5000/5000";
    QTest::newRow("one step") << QList<int>{Qt::Key_Right} << "51"
                              << "Gzvuk 5100/5100";
    QTest::newRow("the top is 60000") << QList<int>{Qt::Key_End} << "600"
                                      << "Gzvuk 60000/60000";
    QTest::newRow("the bottom is 100") << QList<int>{Qt::Key_Home} << "1"
                                       << "Gzvuk 100/100";
    QTest::newRow("every step counts")
        << QList<int>{Qt::Key_End, Qt::Key_Left, Qt::Key_Left} << "598"
        << "Gzvuk 59800/59800";
}

void SoundTest::volume()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, caption);
    QFETCH(QString, heard);
    Program program;
    program.time.at(0, [] { Form1->N4->trigger(); });
    program.time.at(10, [keys] {
        auto *slider = control<QSlider>(Form3, "TrackBar1");
        QCOMPARE(QApplication::focusWidget(), slider);
        for (int key : keys)
            QTest::keyClick(slider, Qt::Key(key));
        // The close box keeps the volume as "OK" does.
        Form3->close();
    });
    // Played with the dialog closed, to hear what level it left behind. The play at 50 does the
    // same after the second visit, and the two must be equal.
    program.time.at(20, [] { PlaySoundA("Gzvuk", HInstance, SND_RESOURCE | SND_ASYNC); });
    // Opened again, the dialog shows what the user left in it, and opening changes nothing.
    QString reopened;
    program.time.at(30, [] { Form1->N4->trigger(); });
    program.time.at(40, [&] {
        reopened = QString::number(control<QSlider>(Form3, "TrackBar1")->value());
        click(control<QPushButton>(Form3, "Button1"));
    });
    program.time.at(50, [] { PlaySoundA("Gzvuk", HInstance, SND_RESOURCE | SND_ASYNC); });
    program.time.runUntil(100);
    QCOMPARE(control<QGroupBox>(Form3, "GroupBox1")->title(), caption);
    QCOMPARE(reopened, caption);
    QCOMPARE(plays(program.audio), (QStringList{heard, heard}));
}

// The dialog must still work without a volume control: the slider moves and the caption follows,
// but the clips before and after sound at the same level.
void SoundTest::noVolumeControl()
{
    // Starts at noon, given in milliseconds; false stands for a device that cannot set its volume.
    Program program(12 * 3600 * 1000, false);
    program.time.at(0, [] { PlaySoundA("Gzvuk", HInstance, SND_RESOURCE | SND_ASYNC); });
    program.time.at(10, [] { Form1->N4->trigger(); });
    program.time.at(20, [] {
        QTest::keyClick(control<QSlider>(Form3, "TrackBar1"), Qt::Key_End);
        click(control<QPushButton>(Form3, "Button1"));
    });
    program.time.at(30, [] { PlaySoundA("Gzvuk", HInstance, SND_RESOURCE | SND_ASYNC); });
    program.time.runUntil(100);
    QCOMPARE(control<QGroupBox>(Form3, "GroupBox1")->title(), QStringLiteral("600"));
    // Nothing was set, and the clips sound at the level the program would have set.
    QCOMPARE(plays(program.audio), (QStringList{"Gzvuk 5000/5000", "Gzvuk 5000/5000"}));
}

void SoundTest::deviceCapabilitiesFillOnlyWhatIsGiven()
{
    VirtualTime time;
    RecordingAudio audio(time);
    WAVEOUTCAPSA caps;
    QCOMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps)), MMRESULT(MMSYSERR_NOERROR));
    // Masked, so other capability bits the device reports do not matter.
    QCOMPARE(caps.dwSupport & WAVECAPS_VOLUME, DWORD(WAVECAPS_VOLUME));
    // A caller's smaller structure is refused rather than written past.
    QCOMPARE(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof(caps) - 1),
             MMRESULT(MMSYSERR_INVALPARAM));
    QCOMPARE(waveOutGetDevCapsA(WAVE_MAPPER, nullptr, sizeof(caps)), MMRESULT(MMSYSERR_INVALPARAM));
}

// The design is written out here, not read from forms/Design.h, so that a wrong value there
// is caught.
void SoundTest::dialogLayouts()
{
    Program program;
    // Rectangles are x, y, width and height. The client rectangle is placed on the screen, the
    // button's within its dialog.
    const struct {
        QWidget *dialog;
        QString title;
        QRect client;
        QRect ok;
    } dialogs[] = {{Form2, "Время пришло!", {633, 193, 208, 82}, {66, 28, 75, 25}},
                   {Form3, "Громкость", {305, 337, 534, 110}, {216, 80, 89, 23}},
                   {Form4, "Выбрать звук", {652, 265, 246, 86}, {78, 57, 89, 23}}};
    for (const auto &d : dialogs) {
        QCOMPARE(d.dialog->windowTitle(), d.title);
        QCOMPARE(QRect(d.dialog->pos(), d.dialog->size()), d.client);
        QCOMPARE(control<QPushButton>(d.dialog, "Button1")->geometry(), d.ok);
    }
    auto *slider = control<QSlider>(Form3, "TrackBar1");
    QCOMPARE(slider->minimum(), 1);
    QCOMPARE(slider->maximum(), 600);
    QCOMPARE(slider->value(), 50);
    QCOMPARE(slider->tickInterval(), 30);
    QCOMPARE(control<TComboBox>(Form4, "ComboBox1")->count(), 5);
    auto *bell = control<QToolButton>(Form4, "SpeedButton1");
    // The bell takes no focus, so a click on it leaves the keys with the combo box.
    QCOMPARE(bell->focusPolicy(), Qt::NoFocus);
    // The silver ground of the bell is transparent, the bell itself is not.
    const QImage glyph = bell->icon().pixmap(32, 32).toImage();
    QCOMPARE(qAlpha(glyph.pixel(0, 31)), 0);
    QCOMPARE(qAlpha(glyph.pixel(16, 15)), 255);
    QCOMPARE(QColor(glyph.pixel(16, 15)), QColor(Qt::yellow));
}

// Two dialogs and three ways of closing give six rows. The test looks for "Space" and "Escape" in
// the closing text to choose its branch, so these words are more than labels.
void SoundTest::dialogsReopenWithTheFocusOnTheirFirstControl_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("closing");

    for (const char *dialog : {"Form3", "Form4"}) {
        for (const char *closing : {"Tab, Space on OK", "Tab, Escape", "the close box"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(dialog, closing)))
                << dialog << closing;
    }
}

// Leaves the dialog with the focus on its button, opens it again and checks that the first control
// has the focus once more, by name and by where the keys go.
void SoundTest::dialogsReopenWithTheFocusOnTheirFirstControl()
{
    QFETCH(QString, dialog);
    QFETCH(QString, closing);
    Program program;
    const bool volume = dialog == QLatin1String("Form3");
    QWidget *window = volume ? static_cast<QWidget *>(Form3) : Form4;
    QAction *item = volume ? Form1->N4 : Form1->N5;
    // Sends the key to whatever has the focus, as a real keyboard would, so a misplaced focus
    // shows in the results.
    const auto key = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    program.time.at(0, [item] { item->trigger(); });
    program.time.at(10, [&] {
        // Both dialogs have the button one Tab after the first control. Without this step the
        // focus would never have left that control and reopening would prove nothing.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Button1"));
        if (closing.contains(QLatin1String("Space")))
            key(Qt::Key_Space);
        else if (closing.contains(QLatin1String("Escape")))
            key(Qt::Key_Escape);
        else
            window->close();
    });
    program.time.at(20, [item] { item->trigger(); });
    QString focus;
    program.time.at(30, [&] {
        QWidget *focused = QApplication::focusWidget();
        // The combo box takes the keys in its line edit.
        if (focused && qobject_cast<QComboBox *>(focused->parentWidget()))
            focused = focused->parentWidget();
        focus = focused ? focused->objectName() : QString();
        // Keys go to that control: digits to the combo box, Home to the track bar; Return
        // then leaves the window open and starts nothing in the main window.
        key(volume ? Qt::Key_Home : Qt::Key_3);
        // With the focus still on the button, Return would press it and close the window.
        key(Qt::Key_Return);
    });
    bool open = false;
    program.time.at(40, [&] {
        // Noted before the window is closed here, since after the run it is hidden in any case.
        open = window->isVisible();
        window->close();
    });
    program.time.runUntil(100);
    QCOMPARE(focus, volume ? QStringLiteral("TrackBar1") : QStringLiteral("ComboBox1"));
    if (volume)
        QCOMPARE(control<QGroupBox>(Form3, "GroupBox1")->title(), QStringLiteral("1"));
    else
        QCOMPARE(SoundIndex, std::uint8_t(2));
    QVERIFY(open);
    // A Return that reached the main window could have started a countdown, which would show as
    // Timer1 running.
    QVERIFY(!Form1->Timer1.enabled());
}

QTEST_MAIN(SoundTest)
#include "tst_sound.moc"
