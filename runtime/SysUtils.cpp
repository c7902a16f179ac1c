// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "runtime/SysUtils.h"
#include "runtime/TestSeams.h"

#include "runtime/Clock.h"

#include <QTextBoundaryFinder>
#include <cfloat>
#include <clocale>
#include <cmath>

#include <cstdlib>
#include <langinfo.h>
#include <optional>

namespace rt
{
namespace
{

constexpr qint64 msecsPerDay = 86400000;
// The most hours a span is written out in full with: a target that far on the countdown clock
// still keeps its milliseconds in extended precision, so its seconds count exactly.
constexpr long double longestExactHours = 1e12L;

// Expands the composite conversions of a strftime format that the time format is made of;
// %r stands for the locale's 12-hour format.
QString expandTimeFormat(QString format, const QString &twelveHourFormat)
{
    format.replace(QLatin1String("%T"), QLatin1String("%H:%M:%S"));
    format.replace(QLatin1String("%R"), QLatin1String("%H:%M"));
    format.replace(QLatin1String("%r"), twelveHourFormat);
    return format;
}

// The first conversion of the hour in a strftime format: %H, %k, %I or %l, with or without a
// padding flag and the modifier of the locale's own digits.
struct HourField {
    qsizetype at;
    qsizetype end;
    QChar flag;
    QChar conversion;
};

// Scanned by hand: a regular expression would bring in its library's pages, a third of a MiB
// of the program's own memory, for this one look at the format.
std::optional<HourField> hourField(const QString &format)
{
    const auto oneOf = [&format](qsizetype at, QStringView set) {
        return at < format.size() && set.contains(format.at(at));
    };
    for (qsizetype at = format.indexOf(u'%'); at >= 0; at = format.indexOf(u'%', at + 1)) {
        qsizetype next = at + 1;
        if (oneOf(next, u"%")) {
            at = next;
            continue;
        }
        const QChar flag = oneOf(next, u"-_0") ? format.at(next++) : QChar();
        if (oneOf(next, u"EO"))
            ++next;
        if (oneOf(next, u"HkIl"))
            return HourField{at, next + 1, flag, format.at(next)};
    }
    return std::nullopt;
}

FormatSettings readLocale(locale_t loc)
{
    FormatSettings s =
        FormatSettings::fromTimeFormat(QString::fromUtf8(nl_langinfo_l(T_FMT, loc)),
                                       QString::fromUtf8(nl_langinfo_l(T_FMT_AMPM, loc)),
                                       QString::fromUtf8(nl_langinfo_l(AM_STR, loc)),
                                       QString::fromUtf8(nl_langinfo_l(PM_STR, loc)));
    const QString radix = QString::fromUtf8(nl_langinfo_l(RADIXCHAR, loc));
    if (!radix.isEmpty())
        s.decimalSeparator = radix.front();
    return s;
}

std::optional<FormatSettings> &processSettings()
{
    static std::optional<FormatSettings> settings;
    return settings;
}

// Hours, minutes and seconds in the long time format; the hour is written as given.
QString formatFields(const QString &format, const FormatSettings &s, const QString &hours,
                     int minutes, int seconds, bool afternoon)
{
    QString out;
    for (qsizetype i = 0; i < format.size();) {
        const QStringView rest = QStringView(format).mid(i);
        if (rest.startsWith(u"AMPM")) {
            out += afternoon ? s.pmString : s.amString;
            i += 4;
        } else if (rest.startsWith(u"hh")) {
            out += hours.rightJustified(2, u'0');
            i += 2;
        } else if (rest.startsWith(u"h")) {
            out += hours;
            i += 1;
        } else if (rest.startsWith(u"mm")) {
            out += QString::number(minutes).rightJustified(2, u'0');
            i += 2;
        } else if (rest.startsWith(u"ss")) {
            out += QString::number(seconds).rightJustified(2, u'0');
            i += 2;
        } else if (rest.startsWith(u":")) {
            out += s.timeSeparator;
            i += 1;
        } else {
            out += format.at(i);
            i += 1;
        }
    }
    return out;
}

// The conversion error quotes the refused text, a long one shortened so that the box stays
// readable and is laid out at once: to 40 characters as the user sees them and 160 code units,
// never splitting a character, unless the first alone is longer than that. It is then cut by
// code units, never between the two halves of a surrogate pair.
[[noreturn]] void notANumber(const QString &text)
{
    constexpr int longest = 40;
    constexpr qsizetype longestUnits = 160;
    // A boundary depends on what comes before it and on the code point after it only, so a
    // piece just longer than the quote holds all of them a quote can end at.
    const QString piece = text.left(longestUnits + 2);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, piece);
    qsizetype end = 0;
    for (int count = 0; count < longest; ++count) {
        const qsizetype next = characters.toNextBoundary();
        if (next < 0 || next > longestUnits)
            break;
        end = next;
    }
    if (end == 0 && !text.isEmpty())
        end = text.at(longestUnits - 1).isHighSurrogate() ? longestUnits - 1 : longestUnits;
    const QString quoted = end < text.size() ? text.left(end) + u'…' : text;
    throw EConvertError(QStringLiteral("\"%1\" не является числом").arg(quoted));
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

FormatSettings FormatSettings::fromLocale(const char *name)
{
    locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, name, locale_t(nullptr));
    if (!loc)
        loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const FormatSettings s = readLocale(loc);
    freelocale(loc);
    return s;
}

FormatSettings FormatSettings::fromTimeFormat(const QString &timeFormat,
                                              const QString &twelveHourFormat, const QString &am,
                                              const QString &pm)
{
    FormatSettings s;
    s.amString = am;
    s.pmString = pm;
    const QString format = expandTimeFormat(timeFormat, twelveHourFormat);
    const std::optional<HourField> hour = hourField(format);
    if (!hour)
        return s;
    s.twelveHour = hour->conversion == u'I' || hour->conversion == u'l';
    // %H and %I pad with a zero, %k and %l with a blank, unless a flag says otherwise.
    const bool zeroUnlessFlagged = hour->conversion == u'H' || hour->conversion == u'I';
    s.hourLeadingZero = hour->flag.isNull() ? zeroUnlessFlagged : hour->flag == u'0';
    const qsizetype next = format.indexOf(u'%', hour->end);
    if (next > hour->end)
        s.timeSeparator = format.mid(hour->end, next - hour->end);
    const qsizetype markerAt = format.indexOf(QLatin1String("%p"), 0, Qt::CaseInsensitive);
    s.markerInFront = markerAt >= 0 && markerAt < hour->at;
    if (s.amString.isEmpty() && s.pmString.isEmpty())
        s.twelveHour = false;
    return s;
}

const FormatSettings &formatSettings()
{
    auto &settings = processSettings();
    if (!settings)
        settings = FormatSettings::fromLocale("");
    return *settings;
}

void setFormatSettings(const FormatSettings &settings)
{
    processSettings() = settings;
}

QString longTimeFormat(const FormatSettings &settings)
{
    const QString clock =
        settings.hourLeadingZero ? QStringLiteral("hh:mm:ss") : QStringLiteral("h:mm:ss");
    if (!settings.twelveHour)
        return clock;
    return settings.markerInFront ? QStringLiteral("AMPM ") + clock
                                  : clock + QStringLiteral(" AMPM");
}

QString timeToStr(double dayFraction, const FormatSettings &settings)
{
    const double rounded = std::round(dayFraction * msecsPerDay);
    qint64 msecs = std::isfinite(rounded) ? qint64(std::fmod(rounded, double(msecsPerDay))) : 0;
    if (msecs < 0)
        msecs += msecsPerDay;
    const int seconds = int(msecs / 1000);
    int hour = seconds / 3600;
    const bool afternoon = hour >= 12;
    if (settings.twelveHour) {
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    return formatFields(longTimeFormat(settings), settings, QString::number(hour),
                        seconds / 60 % 60, seconds % 60, afternoon);
}

qint64 timeTextChangesIn(double dayFraction)
{
    const double rounded = std::round(dayFraction * msecsPerDay);
    const qint64 msecs = std::isfinite(rounded) ? qint64(std::fmod(rounded, 1000.0)) : 0;
    // One millisecond past the next second: the wall clock is read to the millisecond, and a
    // wake-up right at the boundary may come a fraction early and find the old second.
    return 1000 - (msecs < 0 ? msecs + 1000 : msecs) + 1;
}

namespace
{

// The milliseconds of a span to the microsecond: finer than the countdown clock is read, and
// free of the rounding of day fractions.
long double spanMsecs(long double days)
{
    return std::round(days * msecsPerDay * 1000) / 1000;
}

} // namespace

double dueIn(long double days)
{
    const long double msecs = spanMsecs(days);
    return msecs > 0 ? double(msecs) : 0;
}

qint64 durationTextChangesIn(long double days)
{
    const long double msecs = spanMsecs(days);
    if (!(msecs > 0))
        return 0;
    // Below a second the next change is the ring at zero; above, the next lower second.
    if (msecs < 1000)
        return qint64(std::ceil(msecs));
    return qint64(std::fmod(msecs, 1000.0L)) + 1;
}

QString durationToStr(long double days, const FormatSettings &settings)
{
    // A span is not a time of day: its hours take as many digits as they need, never a
    // leading zero or a day-half marker, whatever the locale's clock does with its hours.
    FormatSettings clock = settings;
    clock.twelveHour = false;
    clock.hourLeadingZero = false;
    const long double msecs = spanMsecs(days);
    const long double seconds = msecs > 0 ? std::floor(msecs / 1000) : 0;
    const long double hours = std::floor(seconds / 3600);
    if (hours >= longestExactHours) {
        // Beyond that the seconds are lost to rounding, and the hours alone are written
        // with an exponent, as the fields take them.
        int exponent = int(std::floor(std::log10(hours)));
        long double tenths = hours / std::pow(10.0L, exponent - 1);
        if (tenths >= 100) {
            tenths /= 10;
            ++exponent;
        } else if (tenths < 10) {
            tenths *= 10;
            --exponent;
        }
        // Rounded down, so that it never shows more than is left; by no more than the error of
        // the arithmetic that made the hours, which is not more than is left.
        tenths = std::floor(tenths * (1 + 1e-15L));
        if (tenths >= 100) {
            tenths /= 10;
            ++exponent;
        }
        QString text = QString::number(double(tenths / 10), 'f', 1);
        text.replace(u'.', settings.decimalSeparator);
        return QStringLiteral("%1E%2 ч").arg(text).arg(exponent);
    }
    const auto rest = qint64(seconds - hours * 3600);
    return formatFields(longTimeFormat(clock), clock, QString::number(qint64(hours)),
                        int(rest / 60), int(rest % 60), false);
}

long double strToFloat(const QString &text, const FormatSettings &settings)
{
    // The text is checked against the grammar here and only then handed to the C library,
    // in the C locale, so that nothing the C library would also take slips through.
    QByteArray plain;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        plain += char(text[i++].unicode());
    int digits = 0;
    for (; i < n && isDigit(text[i]); ++i, ++digits)
        plain += char(text[i].unicode());
    if (i < n && text[i] == settings.decimalSeparator) {
        plain += '.';
        for (++i; i < n && isDigit(text[i]); ++i, ++digits)
            plain += char(text[i].unicode());
    }
    bool valid = digits > 0;
    if (valid && i < n && (text[i] == u'e' || text[i] == u'E')) {
        plain += 'e';
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            plain += char(text[i++].unicode());
        int exponentDigits = 0;
        for (; i < n && isDigit(text[i]); ++i, ++exponentDigits)
            plain += char(text[i].unicode());
        valid = exponentDigits > 0;
    }
    while (i < n && isBlank(text[i]))
        ++i;
    if (!valid || i != n)
        notANumber(text);

    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const long double value = strtold_l(plain.constData(), nullptr, cLocale);
    // A number beyond a double is refused rather than taken as infinite.
    if (!(std::fabs(value) <= DBL_MAX))
        notANumber(text);
    return value;
}

bool reached(long double now, long double target)
{
    return now >= target - 0.001L / msecsPerDay;
}

double timeOfDay()
{
    return double(clock().wallMsecsOfDay()) / msecsPerDay;
}

long double countdownTime()
{
    return static_cast<long double>(clock().steadyTime()) / msecsPerDay;
}

} // namespace rt
