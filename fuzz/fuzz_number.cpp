// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Fuzzes the number conversion of the entry fields against an independent reading of its
// grammar: every accepted text matches the grammar, every refused one does not (or is too
// large for a double), and an accepted text has the value the C library reads from it.

#include "runtime/SysUtils.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    rt::FormatSettings settings;
    settings.decimalSeparator = (data[0] & 1) ? u',' : u'.';
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QString separator = QRegularExpression::escape(QString(settings.decimalSeparator));
    static const QString pattern = QStringLiteral(
        "^[ \\t]*([+-]?(?:[0-9]+(?:%1[0-9]*)?|%1[0-9]+)(?:[eE][+-]?[0-9]+)?)[ \\t]*\\z");
    const QRegularExpression grammar(pattern.arg(separator));
    const QRegularExpressionMatch match = grammar.match(text);

    long double value = 0;
    bool accepted = true;
    try {
        value = rt::strToFloat(text, settings);
    } catch (const rt::EConvertError &) {
        accepted = false;
    }
    if (!match.hasMatch()) {
        if (accepted)
            std::abort();
        return 0;
    }
    QString plain = match.captured(1);
    plain.replace(settings.decimalSeparator, u'.');
    const long double reference = std::strtold(plain.toLatin1().constData(), nullptr);
    const bool fits = std::fabs(reference) <= 1.7976931348623157e308L;
    if (accepted != fits || (accepted && value != reference))
        std::abort();
    return 0;
}
