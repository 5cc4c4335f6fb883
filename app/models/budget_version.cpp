/*
 * Builds a version's two labels, one from its own number and suffix, one from its client number.
 */
#include "models/budget_version.h"

QString BudgetVersion::label() const {
    return QStringLiteral("V") + QString::number(versionMajor) + versionSuffix.value_or(QString());
}

std::optional<QString> BudgetVersion::sentLabel() const {
    // Both the sent flag and the number are needed.
    if (!kikuldve || !kikuldottVerzio) return std::nullopt;
    return QStringLiteral("V") + QString::number(*kikuldottVerzio);
}
