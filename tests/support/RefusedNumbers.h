// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>

// A text the number conversion refuses under the Russian regional settings, and what of it the
// error box quotes.
struct RefusedNumber {
    const char *name;
    QString text;
    QString quoted;
};

// The one table of them: the conversion's own test judges each, and the main window's test
// each again as typed into a field.
inline QList<RefusedNumber> refusedNumbers()
{
    const QString emoji = QStringLiteral("😀");
    const QString accented = QStringLiteral("e\u0301");
    // A combining mark beyond the plane, two code units.
    const QString tremolo = QStringLiteral("\U0001D167");
    return {
        {"empty", QString(), QString()},
        {"blanks only", QStringLiteral("   "), QStringLiteral("   ")},
        {"letters", QStringLiteral("abc"), QStringLiteral("abc")},
        {"sign only", QStringLiteral("-"), QStringLiteral("-")},
        {"the other locale's separator", QStringLiteral("1.5"), QStringLiteral("1.5")},
        {"two separators", QStringLiteral("1,5,0"), QStringLiteral("1,5,0")},
        {"exponent without digits", QStringLiteral("1e"), QStringLiteral("1e")},
        {"exponent alone", QStringLiteral("e5"), QStringLiteral("e5")},
        {"blank inside", QStringLiteral("1 5"), QStringLiteral("1 5")},
        {"hex", QStringLiteral("0x10"), QStringLiteral("0x10")},
        {"nan", QStringLiteral("nan"), QStringLiteral("nan")},
        {"inf", QStringLiteral("inf"), QStringLiteral("inf")},
        {"other scripts' digits", QStringLiteral("١٢"), QStringLiteral("١٢")},
        {"overflow", QStringLiteral("1e400"), QStringLiteral("1e400")},
        {"negative overflow", QStringLiteral("-1e400"), QStringLiteral("-1e400")},
        {"a long text is shortened", QString(100, u'x'), QString(40, u'x') + u'…'},
        {"a megabyte pasted", QString(1 << 20, u'7') + u'x', QString(40, u'7') + u'…'},
        {"forty characters beyond the plane are kept whole", u'a' + emoji.repeated(30),
         u'a' + emoji.repeated(30)},
        {"shortened between characters beyond the plane", u'a' + emoji.repeated(50),
         u'a' + emoji.repeated(39) + u'…'},
        {"an accent stays with its letter", accented.repeated(50), accented.repeated(40) + u'…'},
        // The quote is bounded in code units too, so that the box is laid out at once.
        {"a character too long for the quote is left out whole",
         QStringLiteral("ab") + u'c' + QString(200, QChar(0x301)), QStringLiteral("ab…")},
        {"one character of 30001 code units is cut by code units",
         u'a' + QString(30000, QChar(0x301)), u'a' + QString(159, QChar(0x301)) + u'…'},
        {"a cut by code units keeps a surrogate pair whole", u'a' + tremolo.repeated(100),
         u'a' + tremolo.repeated(79) + u'…'},
        {"a character of 160 code units is kept whole", u'a' + QString(159, QChar(0x301)),
         u'a' + QString(159, QChar(0x301))},
    };
}
