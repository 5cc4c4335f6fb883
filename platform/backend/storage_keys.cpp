/*
 * Maps real names to storage keys and back. toKey() walks a name by code point and writes each
 * character outside the allowed set as a hex group, after its plain letter if it has one;
 * fromKey() finds those groups and drops that letter again. Both directions share groupPattern()
 * and plainLetter(), so a change to either also affects how keys already stored are read.
 */
#include "platform/backend/storage_keys.h"

#include <QRegularExpression>

namespace backend::storage_keys {
namespace {

const QRegularExpression &groupPattern() {
    static const QRegularExpression re(QStringLiteral("!([0-9a-f]{2,6})!"));
    return re;
}

// The plain ASCII letter of a precomposed letter ("é" gives "e"), or a null char.
QChar plainLetter(char32_t codePoint) {
    if (codePoint > 0xFFFF) return {};
    const QChar c(static_cast<char16_t>(codePoint));
    // Canonical decompositions only: "é" gives "e", but "ß" has none and becomes just "!df!". A
    // letter whose first part is itself accented, such as "ế", gives no plain letter either.
    if (c.decompositionTag() != QChar::Canonical) return {};
    const QString d = c.decomposition();
    if (d.isEmpty() || d[0].unicode() >= 128 || !d[0].isLetter()) return {};
    return d[0];
}

QString group(char32_t codePoint) {
    return QLatin1Char('!') + QString::number(uint(codePoint), 16) + QLatin1Char('!');
}

}  // namespace

bool isAllowed(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 128) return false;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    static const QString extra = QStringLiteral("_/!-.*'() &$@=;:+,?");
    return extra.contains(c);
}

QString toKey(const QString &name) {
    QString out;
    out.reserve(name.size());
    const QList<uint> points = name.toUcs4();
    // Indexes into `name` are kept in step for the "!" check, which looks at what follows.
    qsizetype at = 0;
    for (uint cp : points) {
        // A code point above 0xFFFF takes two UTF-16 units in `name`; counting it as one would
        // shift later "!" checks.
        const qsizetype width = cp > 0xFFFF ? 2 : 1;
        if (cp < 128 && isAllowed(QChar(char16_t(cp)))) {
            // "a!e9!" becomes "a!21!e9!", so it is not read back as "aé"; the "!" in "wow!" stays
            // as it is.
            if (cp == '!' && groupPattern()
                                 .match(name, at, QRegularExpression::NormalMatch,
                                        QRegularExpression::AnchorAtOffsetMatchOption)
                                 .hasMatch()) {
                out += group(cp);
            } else {
                out += QChar(char16_t(cp));
            }
        } else {
            const QChar plain = plainLetter(cp);
            if (!plain.isNull()) out += plain;
            out += group(cp);
        }
        at += width;
    }
    return out;
}

QString fromKey(const QString &key) {
    QString out;
    out.reserve(key.size());
    qsizetype i = 0;
    while (i < key.size()) {
        if (key[i] == QLatin1Char('!')) {
            const auto m = groupPattern().match(key, i, QRegularExpression::NormalMatch,
                                                QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                bool ok = false;
                const uint cp = m.captured(1).toUInt(&ok, 16);
                // Surrogates and values past the Unicode range are no characters, so such a group
                // stays as literal text.
                if (ok && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                    const QChar plain = plainLetter(cp);
                    // In "Kerte!e9!sz" the "e" before the group is dropped and "é" takes its
                    // place; a group without that letter before it removes nothing.
                    if (!plain.isNull() && out.endsWith(plain)) out.chop(1);
                    out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1);
                    // Skipping the whole group keeps a "!" restored from "!21!" from being read as
                    // the start of another.
                    i += m.capturedLength(0);
                    continue;
                }
            }
        }
        out += key[i];
        ++i;
    }
    return out;
}

}  // namespace backend::storage_keys
