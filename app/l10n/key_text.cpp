/*
 * Writes key sequences in the platform's native spelling, either appended to a label or put in
 * place of macOS spellings found in a text.
 */
#include "l10n/key_text.h"

#include <QRegularExpression>

namespace kestrova {

QString keyText(const QKeySequence &keys) { return keys.toString(QKeySequence::NativeText); }

QString withKeys(const QString &label, const QKeySequence &keys) {
    return label + QStringLiteral(" (") + keyText(keys) + QLatin1Char(')');
}

QString withUndoKey(QString text) {
    return text.replace(QStringLiteral("⌘Z"), keyText(QKeySequence(Qt::CTRL | Qt::Key_Z)));
}

QString withPlatformKeys(QString text) {
    // The lookahead keeps words whole: "Cmd+C" matches, "Cmd+Copy" does not.
    static const QRegularExpression command(QStringLiteral("(?:Cmd\\+|⌘)([A-Z])(?![A-Za-z])"));
    QString out;
    qsizetype at = 0;
    for (auto it = command.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // For "Cmd+C" this is 2, and Key_A + 2 is Key_C.
        const int letter = m.captured(1).at(0).unicode() - 'A';
        out += QStringView(text).mid(at, m.capturedStart() - at);
        out += keyText(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_A + letter)));
        at = m.capturedEnd();
    }
    // Copies what follows the last match, or the whole text when nothing matched.
    out += QStringView(text).mid(at);
    return out.replace(QStringLiteral("⌫"), keyText(QKeySequence(Qt::Key_Backspace)));
}

}  // namespace kestrova
