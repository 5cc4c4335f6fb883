#include "l10n/key_text.h"

namespace kestrova {

QString keyText(const QKeySequence &keys) { return keys.toString(QKeySequence::NativeText); }

QString withKeys(const QString &label, const QKeySequence &keys) {
    return label + QStringLiteral(" (") + keyText(keys) + QLatin1Char(')');
}

QString withUndoKey(QString text) {
    return text.replace(QStringLiteral("⌘Z"), keyText(QKeySequence(Qt::CTRL | Qt::Key_Z)));
}

}  // namespace kestrova
