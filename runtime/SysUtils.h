// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <stdexcept>

namespace rt
{

// An error raised inside a handler; the handler guard shows its message in the error box.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A text that is not a number.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// The user's regional settings that numbers and times are read and written with.
struct FormatSettings {
    QChar decimalSeparator = u'.';
    QString timeSeparator = QStringLiteral(":");
    bool hourLeadingZero = false;
    bool twelveHour = false;
    QString amString;
    QString pmString;
    bool markerInFront = false;

    // Settings of a POSIX locale; "" reads LC_ALL, LC_TIME, LC_NUMERIC and LANG as usual.
    // A locale that is not installed reads as "C".
    static FormatSettings fromLocale(const char *name);
    // Settings of a locale's time format (its T_FMT), with the 12-hour format that %r stands
    // for (its T_FMT_AMPM) and its day-half markers; the decimal separator is left as it is.
    static FormatSettings fromTimeFormat(const QString &timeFormat, const QString &twelveHourFormat,
                                         const QString &am, const QString &pm);
};

// The settings of the running program: those of the environment unless the tests replace them
// (runtime/TestSeams.h).
const FormatSettings &formatSettings();

// The long time format built from the settings, e.g. "h:mm:ss" or "hh:mm:ss AMPM";
// each ':' stands for the time separator.
QString longTimeFormat(const FormatSettings &settings);

// The time of day of a day fraction in the long time format, seconds rounded down.
QString timeToStr(double dayFraction, const FormatSettings &settings = formatSettings());

// In how many milliseconds the time text of the time of day has next changed.
qint64 timeTextChangesIn(double dayFraction);

// A span of time in days as the whole seconds it holds, in the long time format of a 24-hour
// clock without leading zero and with the locale's separator: hours are not wrapped at 24,
// and a span below zero reads as zero. A span of 10^12 hours or more, beyond which a target
// on the countdown clock no longer keeps its seconds to the millisecond, reads as its hours
// with an exponent, "1,0E300 ч".
QString durationToStr(long double days, const FormatSettings &settings = formatSettings());

// In how many milliseconds a span that is shrinking with time has passed, to the microsecond.
double dueIn(long double days);

// In how many milliseconds the text of a span that is shrinking with time can next change:
// when it drops below the whole seconds it shows, or reaches zero.
qint64 durationTextChangesIn(long double days);

// A number in the user's notation: blanks around it, an optional sign, digits with the
// decimal separator, an optional exponent. Raises EConvertError for anything else, and
// for a number too large to be held in a double.
long double strToFloat(const QString &text, const FormatSettings &settings = formatSettings());

// Whether the clock has reached a target moment, both day fractions. Moments within a
// microsecond count as the same: far finer than any clock the program shows, yet coarser than
// the rounding of day fractions, which must never hold a target back until the next look.
bool reached(long double now, long double target);

// The local time of day as a day fraction.
double timeOfDay();
// The countdown clock as a day fraction: it does not jump when the wall clock is set, at
// midnight or at a daylight-saving change, and it keeps counting while the machine sleeps.
// In extended precision: a target 10^12 hours ahead on it still keeps its milliseconds.
long double countdownTime();

} // namespace rt
