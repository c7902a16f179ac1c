// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/SysUtils.h"
#include "support/RefusedNumbers.h"

#include <QTest>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <locale.h>

// Checks the clock, countdown and number routines of rt against tables of expected results, one
// table per test. Times travel through the tables as fractions of a day, while waits are whole or
// fractional milliseconds. The settings builders at the top feed the formatting and parsing tests,
// and the later tests derive settings from strftime patterns or installed locales before
// formatting with them. The wake-up test also feeds its result back into the formatting routines,
// so waiting time and displayed text must agree. Settings are table values too, and a table column
// needs their type registered as a metatype, as is done here.
Q_DECLARE_METATYPE(rt::FormatSettings)

namespace
{

// The default settings: a colon between fields, no leading zero on the hour, a 24-hour clock and a
// decimal point. The tables rely on these defaults, for example in "9:05:07" and "9.9E20 ч".
rt::FormatSettings plain24()
{
    return {};
}

// Differs from the defaults in the decimal comma and the two-digit hour. The number tests use it
// as well, so their accepted inputs are written with a comma.
rt::FormatSettings russian()
{
    rt::FormatSettings s;
    s.decimalSeparator = u',';
    s.hourLeadingZero = true;
    return s;
}

// The marker position is left at its default, which puts AM or PM after the time.
rt::FormatSettings american()
{
    rt::FormatSettings s;
    s.hourLeadingZero = true;
    s.twelveHour = true;
    s.amString = QStringLiteral("AM");
    s.pmString = QStringLiteral("PM");
    return s;
}

// A 12-hour clock with the marker in front and another separator.
rt::FormatSettings markerInFront()
{
    rt::FormatSettings s;
    s.timeSeparator = QStringLiteral(".");
    s.twelveHour = true;
    s.amString = QStringLiteral("上午");
    s.pmString = QStringLiteral("下午");
    s.markerInFront = true;
    return s;
}

// Converts clock fields to a fraction of a day through milliseconds. The factors are doubles, so
// large hour counts don't overflow an int. Fields aren't limited to clock ranges: at(25, 0, 0)
// gives 25/24, which the duration rows use for a span longer than a day.
double at(int h, int m, int s, int ms = 0)
{
    return (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / 86400000.0;
}

} // namespace

// Qt Test finds the private slots by name and runs each one once per row of the slot with the same
// name plus _data. A renamed test must have its table renamed with it, or it runs without its
// rows.
class SysUtilsTest : public QObject
{
    Q_OBJECT
private slots:
    void timeText_data();
    void timeText();
    void durationText_data();
    void durationText();
    void nextChange_data();
    void nextChange();
    void dueMoment_data();
    void dueMoment();
    void number_data();
    void number();
    void refusedNumber_data();
    void refusedNumber();
    void timeFormats_data();
    void timeFormats();
    void realLocales_data();
    void realLocales();
};

void SysUtilsTest::timeText_data()
{
    QTest::addColumn<rt::FormatSettings>("settings");
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");

    QTest::newRow("24h, midnight") << plain24() << 0.0 << "h:mm:ss"
                                   << "0:00:00";
    QTest::newRow("24h, milliseconds dropped") << plain24() << at(9, 5, 7, 999) << "h:mm:ss"
                                               << "9:05:07";
    // 0.6 ms on top of .999 makes 999.6 ms, which rounds to 1000 and carries into the next second.
    // The row above has exactly 999 ms, which is cut off, so rounding to the millisecond has to
    // come before dropping milliseconds.
    QTest::newRow("24h, rounded to the millisecond first")
        << plain24() << at(9, 5, 7, 999) + 0.6 / 86400000 << "h:mm:ss"
        << "9:05:08";
    QTest::newRow("24h, only the time of day counts")
        << plain24() << 3 + at(23, 59, 59) << "h:mm:ss"
        << "23:59:59";
    // One second below zero is one second before midnight. Taking the absolute value instead would
    // give 0:00:01.
    QTest::newRow("24h, below zero wraps") << plain24() << -at(0, 0, 1) << "h:mm:ss"
                                           << "23:59:59";
    QTest::newRow("ru, leading zero") << russian() << at(7, 3, 0) << "hh:mm:ss"
                                      << "07:03:00";
    // Hour 0 modulo 12 is 0 but is written as 12. This row and the noon row pin both hours where a
    // plain modulo would give 00.
    QTest::newRow("us, midnight is 12 AM") << american() << at(0, 15, 0) << "hh:mm:ss AMPM"
                                           << "12:15:00 AM";
    QTest::newRow("us, noon is 12 PM") << american() << at(12, 0, 0) << "hh:mm:ss AMPM"
                                       << "12:00:00 PM";
    QTest::newRow("us, 13 is 1 PM") << american() << at(13, 30, 5) << "hh:mm:ss AMPM"
                                    << "01:30:05 PM";
    QTest::newRow("marker in front") << markerInFront() << at(23, 1, 2) << "AMPM h:mm:ss"
                                     << "下午 11.01.02";
}

void SysUtilsTest::timeText()
{
    QFETCH(rt::FormatSettings, settings);
    QFETCH(double, time);
    QFETCH(QString, format);
    QFETCH(QString, text);
    // The format string and the formatted text come from separate calls on the same settings, and
    // both must follow the same choice of leading zero and marker position. The format keeps its
    // colons even when the text uses another separator, as the last row shows.
    QCOMPARE(rt::longTimeFormat(settings), format);
    QCOMPARE(rt::timeToStr(time, settings), text);
}

void SysUtilsTest::durationText_data()
{
    QTest::addColumn<rt::FormatSettings>("settings");
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("text");

    QTest::newRow("90 s") << plain24() << at(0, 1, 30) << "0:01:30";
    QTest::newRow("whole seconds rounded down") << plain24() << at(0, 0, 0, 999) << "0:00:00";
    // 1e-12 of a day is about 0.00009 ms, far less than a millisecond, so the value rounds to 1000
    // ms and shows a full second. Without that rounding, noise in a day fraction would make a
    // countdown show one second too few.
    QTest::newRow("a hair below a second is rounded to it")
        << plain24() << at(0, 0, 1) - 1e-12 << "0:00:01";
    QTest::newRow("25 hours are not wrapped") << plain24() << at(25, 0, 0) << "25:00:00";
    QTest::newRow("below zero reads as zero") << plain24() << -at(0, 0, 5) << "0:00:00";
    QTest::newRow("no marker on a 12-hour clock") << american() << at(13, 0, 0) << "13:00:00";
    QTest::newRow("separator and leading zero follow the locale")
        << markerInFront() << at(1, 2, 3) << "1.02.03";
    QTest::newRow("no leading zero where the clock has one")
        << russian() << at(1, 2, 3) << "1:02:03";
    QTest::newRow("a huge span stays readable") << plain24() << 1e6 << "24000000:00:00";
    // The largest whole number of hours below 10^12, the limit from which the text switches to an
    // exponent.
    QTest::newRow("the most hours written out")
        << plain24() << 999999999999.0 / 24 << "999999999999:00:00";
    QTest::newRow("more hours with an exponent") << russian() << (1e12 + 1) / 24 << "1,0E12 ч";
    // Dividing 10^12 by 24 can round to a value slightly under the limit. Stepping one double
    // upwards puts the span on the exponent side; the second argument merely gives the direction.
    QTest::newRow("10^12 hours with an exponent")
        << russian() << std::nextafter(1e12 / 24, 1e13) << "1,0E12 ч";
    // Never more than is left.
    QTest::newRow("the exponent rounds down") << plain24() << 9.96e20 / 24 << "9.9E20 ч";
    // Rounding to one decimal would carry this to 1.0E21. Cutting the digits off keeps 9.9E20,
    // which doesn't exceed the real span.
    QTest::newRow("just below a power of ten") << plain24() << 9.99999999999e20 / 24 << "9.9E20 ч";
    // Dividing by 24 and multiplying back can land a hair below 1e300, and cutting digits off
    // there would read 9,9E299. The expected text needs that tiny error absorbed, while the larger
    // gap in the row above must still round down.
    QTest::newRow("a power of ten typed") << russian() << 1e300 / 24 << "1,0E300 ч";
    // The hours still fit a double here, but the same span in milliseconds would overflow to
    // infinity. The mantissa 1.797 is cut to 1,7.
    QTest::newRow("the largest span the fields take")
        << russian() << 1.7976931348623157e308 / 24 << "1,7E308 ч";
}

void SysUtilsTest::durationText()
{
    QFETCH(rt::FormatSettings, settings);
    QFETCH(double, days);
    QFETCH(QString, text);
    QCOMPARE(rt::durationToStr(days, settings), text);
}

// The expected waits are in milliseconds. Clock rows wait one millisecond past the change: at
// 9:05:07.999 the next second is 1 ms away, so the wait is 2. The LL suffix matters because a row
// value must have exactly the type of its column.
void SysUtilsTest::nextChange_data()
{
    QTest::addColumn<bool>("duration");
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("msecs");

    QTest::newRow("clock on the second") << false << at(9, 5, 7) << 1001LL;
    QTest::newRow("clock just after") << false << at(9, 5, 7, 1) << 1000LL;
    QTest::newRow("clock just before") << false << at(9, 5, 7, 999) << 2LL;
    QTest::newRow("clock before midnight") << false << at(23, 59, 59, 500) << 501LL;
    // A countdown rounds down, so at exactly 1:30 a single millisecond less already shows 1:29.
    // The next row, at 1:29.999, keeps its text for 999 ms and changes after 1000.
    QTest::newRow("left: a whole second") << true << at(0, 1, 30) << 1LL;
    QTest::newRow("left: just below") << true << at(0, 1, 29, 999) << 1000LL;
    QTest::newRow("left: the last second ends at the ring") << true << at(0, 0, 0, 700) << 700LL;
    // 700.4 ms are left, so the wait is rounded up to 701. A wait of 700 would end 0.4 ms before
    // the ring.
    QTest::newRow("left: a ring inside a millisecond is not woken for early")
        << true << at(0, 0, 0, 700) + 0.4 / 86400000 << 701LL;
    QTest::newRow("left: due") << true << 0.0 << 0LL;
    QTest::newRow("left: overdue") << true << -at(0, 0, 5) << 0LL;
}

void SysUtilsTest::dueMoment_data()
{
    // A countdown started at a moment of the countdown clock, looked at some time later.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("lookAfter");
    QTest::addColumn<bool>("reached");
    QTest::addColumn<double>("dueIn");

    // Five days and 12.345 seconds in milliseconds, so the day fractions have a whole part that
    // uses up some of their precision, as on a machine that has been running for a while.
    const double boot = 5 * 86400000.0 + 12345;
    QTest::newRow("at the due moment") << boot << 2000.0 << 2000.0 << true << 0.0;
    // The target lies at boot + 2000.25 and the look at boot + 2000.5. The moment is already 0.25
    // ms past, and the remaining time is held at zero instead of going negative.
    QTest::newRow("started inside a millisecond")
        << boot + 0.25 << 2000.0 << 2000.25 << true << 0.0;
    QTest::newRow("half a millisecond before") << boot << 2000.0 << 1999.5 << false << 0.5;
    // Only 0.002 ms remain, and the moment must not count as reached. This bounds how much
    // tolerance reached() may have for rounding noise.
    QTest::newRow("two microseconds before") << boot << 2000.0 << 1999.998 << false << 0.002;
    QTest::newRow("a fraction before a whole millisecond")
        << boot + 0.25 << 2000.0 << 1996.5 << false << 3.5;
    // Near 400 days, neighbouring doubles lie about 0.000005 ms apart, coarser than at five days.
    // Equality at the due moment therefore has to survive larger rounding errors.
    QTest::newRow("long after boot, an hour")
        << 400 * 86400000.0 + 0.7 << 3600000.0 << 3600000.0 << true << 0.0;
    QTest::newRow("long after boot, just before")
        << 400 * 86400000.0 + 0.7 << 3600000.0 << 3599999.0 << false << 1.0;
}

void SysUtilsTest::dueMoment()
{
    QFETCH(double, start);
    QFETCH(double, span);
    QFETCH(double, lookAfter);
    QFETCH(bool, reached);
    QFETCH(double, dueIn);
    // Day fractions, as the countdown keeps its target and reads its clock.
    const double day = 86400000;
    // The target is a sum of two quotients while now comes from a single one, so the two can
    // differ in their last bits even when they mean the same moment. The rows due exactly then
    // still expect true.
    const double target = start / day + span / day;
    const double now = (start + lookAfter) / day;
    QCOMPARE(rt::reached(now, target), reached);
    // What is left, free of the rounding of day fractions: a wake-up armed for it comes at
    // the due moment, not before.
    QVERIFY2(std::abs(rt::dueIn(target - now) - dueIn) < 1e-9,
             qPrintable(QString::number(rt::dueIn(target - now), 'g', 17)));
}

void SysUtilsTest::nextChange()
{
    QFETCH(bool, duration);
    QFETCH(double, value);
    QFETCH(qint64, msecs);
    QCOMPARE(duration ? rt::durationTextChangesIn(value) : rt::timeTextChangesIn(value), msecs);
    // The text changes at that moment (the clock's one millisecond before it), not earlier
    // (in the last second of a countdown what comes then is the ring, not a new text).
    const bool ring = duration && value < at(0, 0, 1);
    const qint64 changesAt = duration ? msecs : msecs - 1;
    if (changesAt > 0 && !ring) {
        // A countdown value shrinks as time passes and a clock value grows, so one millisecond of
        // waiting is a negative or a positive step.
        const double step = (duration ? -1.0 : 1.0) / 86400000;
        const auto text = [duration](double v) {
            return duration ? rt::durationToStr(v, plain24()) : rt::timeToStr(v, plain24());
        };
        // One millisecond before the change the old text must still stand, and at the change a
        // different one. For 1:29.999 left, 999 steps reach 1:29.000, still 0:01:29, and the
        // thousandth gives 0:01:28.
        QCOMPARE(text(value + (changesAt - 1) * step), text(value));
        QVERIFY(text(value + changesAt * step) != text(value));
    }
}

void SysUtilsTest::number_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("digits") << "90" << 90.0;
    QTest::newRow("blanks around") << "  \t12 " << 12.0;
    QTest::newRow("sign") << "-5" << -5.0;
    QTest::newRow("plus") << "+5" << 5.0;
    QTest::newRow("decimal comma") << "1,5" << 1.5;
    QTest::newRow("leading comma") << ",5" << 0.5;
    QTest::newRow("trailing comma") << "5," << 5.0;
    QTest::newRow("exponent") << "1,5E2" << 150.0;
    QTest::newRow("exponent with sign") << "25e-1" << 2.5;
    // The value is too small for any double, and is taken as zero rather than refused. QCOMPARE
    // compares doubles with a relative tolerance, so an expected zero accepts nothing but zero.
    QTest::newRow("underflow is zero") << "1e-400" << 0.0;
    QTest::newRow("largest double") << "1,7976931348623157e308" << 1.7976931348623157e308;
    // The largest double written out in full without an exponent. The adjacent literals join into
    // one number, so no digit may be lost or added at a line break.
    QTest::newRow("the largest double to its last digit")
        << QString::fromLatin1(
               "17976931348623157081452742373170435679807056752584499659891747680315726078002853"
               "87605895586327668781715404589535143824642343213268894641827684675467035375169860"
               "49910576551282076245490090389328944075868508455133942304583236903222948165808559"
               "332123348274797826204144723168738177180919299881250404026184124858368")
        << DBL_MAX;
}

void SysUtilsTest::number()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(double(rt::strToFloat(text, russian())), value);
}

void SysUtilsTest::refusedNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The quoted text is a field of its own, since what the message shows may differ from the
    // input.
    for (const RefusedNumber &refused : refusedNumbers())
        QTest::newRow(refused.name)
            << refused.text << QStringLiteral("\"%1\" не является числом").arg(refused.quoted);
}

void SysUtilsTest::refusedNumber()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        rt::strToFloat(text, russian());
        // Reached when nothing was thrown. QFAIL records the failure and returns, so a number that
        // is wrongly accepted can't pass unnoticed.
        QFAIL("accepted");
    } catch (const rt::EConvertError &e) {
        QCOMPARE(e.message(), message);
    }
}

void SysUtilsTest::timeFormats_data()
{
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QString>("twelveHourFormat");
    QTest::addColumn<QString>("am");
    QTest::addColumn<QString>("pm");
    QTest::addColumn<QString>("morning");
    QTest::addColumn<QString>("afternoon");

    // The time formats of glibc's locales (/usr/share/i18n/locales), each with the markers of
    // a locale that uses it, and the flags strftime knows for the hour.
    const QString am = QStringLiteral("AM");
    const QString pm = QStringLiteral("PM");
    const QString twelve = QStringLiteral("%I:%M:%S %p");
    // Rows are named after their format, with a note appended where the same format appears again
    // with other markers, so that a failure can be traced to one row.
    const auto row = [&](const char *timeFormat, const QString &twelveHourFormat,
                         const QString &amString, const QString &pmString, const char *morning,
                         const char *afternoon, const char *note = nullptr) {
        const QString format = QString::fromUtf8(timeFormat);
        QTest::newRow(
            qPrintable(note ? format + QStringLiteral(", ") + QLatin1String(note) : format))
            << format << twelveHourFormat << amString << pmString << QString::fromUtf8(morning)
            << QString::fromUtf8(afternoon);
    };
    row("%H:%M:%S", twelve, am, pm, "01:04:05", "13:04:05");
    row("%T", twelve, am, pm, "01:04:05", "13:04:05");
    // This pattern has no seconds, yet the result shows them. Only the hour style, the separator
    // and the marker position are taken from a pattern; zone names and words such as "kl." are
    // dropped too.
    row("%R", twelve, am, pm, "01:04:05", "13:04:05");
    row("%H.%M.%S", "", "", "", "01.04.05", "13.04.05");
    row("kl. %H.%M %z", "", "", "", "01.04.05", "13.04.05");
    row("%Z %H:%M:%S", "", "", "", "01:04:05", "13:04:05");
    row("%OH:%OM:%OS", "", "", "", "01:04:05", "13:04:05");
    row("%k:%M:%S", "%k:%M:%S", "", "", "1:04:05", "13:04:05");
    // %r stands for the locale's own 12-hour format, so the layout comes from the second argument.
    // The next row passes one with %p first and gets the marker in front.
    row("%r", twelve, am, pm, "01:04:05 AM", "01:04:05 PM");
    row("%r", QStringLiteral("%p %I:%M:%S"), am, pm, "AM 01:04:05", "PM 01:04:05",
        "markers in front");
    row("%I:%M:%S %p %Z", twelve, am, pm, "01:04:05 AM", "01:04:05 PM");
    row("%Z %I:%M:%S %p", twelve, am, pm, "01:04:05 AM", "01:04:05 PM");
    row("%l:%M:%S %p", twelve, am, pm, "1:04:05 AM", "1:04:05 PM");
    row("%OI:%OM:%OS %p", twelve, am, pm, "01:04:05 AM", "01:04:05 PM");
    row("%I.%M.%S %p", twelve, am, pm, "01.04.05 AM", "01.04.05 PM");
    row("%p%I.%M.%S %Z", twelve, QStringLiteral("上午"), QStringLiteral("下午"), "上午 01.04.05",
        "下午 01.04.05");
    // With both markers empty, 1:04 and 13:04 would look the same on a 12-hour clock, so the
    // 24-hour clock is used instead.
    row("%I:%M:%S %p", twelve, "", "", "01:04:05", "13:04:05", "no markers");
    // The morning marker is empty, but the space before it stays, hence the trailing blank in the
    // expected text.
    row("%I:%M:%S %p", twelve, "", pm, "01:04:05 ", "01:04:05 PM",
        "one marker still tells the halves apart");
    // In strftime, "-" drops padding, "_" pads with a space and "0" pads with a zero. The flag
    // overrides the default of the letter: %-H loses its zero and %0k gains one. Space padding is
    // shown as no padding.
    row("%-H:%M:%S", "", "", "", "1:04:05", "13:04:05");
    row("%_H:%M:%S", "", "", "", "1:04:05", "13:04:05");
    row("%0H:%M:%S", "", "", "", "01:04:05", "13:04:05");
    row("%-k:%M:%S", "", "", "", "1:04:05", "13:04:05");
    row("%_k:%M:%S", "", "", "", "1:04:05", "13:04:05");
    row("%0k:%M:%S", "", "", "", "01:04:05", "13:04:05");
    row("%-I:%M:%S %p", twelve, am, pm, "1:04:05 AM", "1:04:05 PM");
    row("%_I:%M:%S %p", twelve, am, pm, "1:04:05 AM", "1:04:05 PM");
    row("%0I:%M:%S %p", twelve, am, pm, "01:04:05 AM", "01:04:05 PM");
    row("%0l:%M:%S %p", twelve, am, pm, "01:04:05 AM", "01:04:05 PM");
    row("%-l:%M:%S %p", twelve, am, pm, "1:04:05 AM", "1:04:05 PM");
    // %% is a literal percent sign, so the H after it is plain text. A scan that didn't skip the
    // pair would find %H and add a leading zero.
    row("%%H %k:%M:%S", "", "", "", "1:04:05", "13:04:05", "a percent sign is no hour");
    row("", "", "", "", "1:04:05", "13:04:05", "no hour at all");
}

void SysUtilsTest::timeFormats()
{
    QFETCH(QString, timeFormat);
    QFETCH(QString, twelveHourFormat);
    QFETCH(QString, am);
    QFETCH(QString, pm);
    QFETCH(QString, morning);
    QFETCH(QString, afternoon);

    const rt::FormatSettings s =
        rt::FormatSettings::fromTimeFormat(timeFormat, twelveHourFormat, am, pm);
    // One o'clock shows whether the hour has a leading zero, and 13 o'clock whether the clock runs
    // to 12 or 24.
    QCOMPARE(rt::timeToStr(at(1, 4, 5), s), morning);
    QCOMPARE(rt::timeToStr(at(13, 4, 5), s), afternoon);
}

void SysUtilsTest::realLocales_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("afternoon");
    QTest::addColumn<QString>("number");

    // The name is wrapped in QByteArray because a bare literal is stored in a row as QString,
    // which wouldn't match the column type.
    QTest::newRow("C") << QByteArray("C") << "hh:mm:ss"
                       << "13:04:05"
                       << "2.5";
    QTest::newRow("ru_RU") << QByteArray("ru_RU.UTF-8") << "hh:mm:ss"
                           << "13:04:05"
                           << "2,5";
    QTest::newRow("en_US") << QByteArray("en_US.UTF-8") << "hh:mm:ss AMPM"
                           << "01:04:05 PM"
                           << "2.5";
}

void SysUtilsTest::realLocales()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, format);
    QFETCH(QString, afternoon);
    QFETCH(QString, number);

    // Probes whether the system has the locale, without changing the locale of the process.
    // newlocale returns null for one it can't load, and the test then fails with its name instead
    // of with a puzzling text mismatch.
    locale_t installed = newlocale(LC_ALL_MASK, locale.constData(), locale_t(nullptr));
    if (!installed)
        QFAIL(qPrintable(QStringLiteral("locale %1 is not installed").arg(QLatin1String(locale))));
    // The handle served the probe alone; fromLocale below gets the name.
    freelocale(installed);

    const rt::FormatSettings s = rt::FormatSettings::fromLocale(locale.constData());
    QCOMPARE(rt::longTimeFormat(s), format);
    QCOMPARE(rt::timeToStr(at(13, 4, 5), s), afternoon);
    // Parsing uses the settings just read, so "2,5" and "2.5" must both give 2.5 under their own
    // locale's decimal separator.
    QCOMPARE(double(rt::strToFloat(number, s)), 2.5);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(SysUtilsTest)
#include "tst_sysutils.moc"
