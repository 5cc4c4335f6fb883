#include "models/budget_version_data.h"

#include <QJsonValue>

QString BudgetVersionData::titulus() const {
    QString name = module;
    if (module == QLatin1String("loc")) name = QStringLiteral("Location");
    else if (module == QLatin1String("secu")) name = QStringLiteral("Security");
    else if (module == QLatin1String("team")) name = QStringLiteral("Team");
    else if (module == QLatin1String("top")) name = QStringLiteral("Topsheet");
    return cim + QStringLiteral(" · ") + name;
}

QJsonObject BudgetVersionData::toJson() const {
    return QJsonObject{
        {QStringLiteral("versionId"), versionId},
        {QStringLiteral("module"), module},
        {QStringLiteral("cim"), cim},
        {QStringLiteral("label"), label},
        {QStringLiteral("kikuldve"), kikuldve},
        {QStringLiteral("kikuldottVerzio"),
         kikuldottVerzio ? QJsonValue(*kikuldottVerzio) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("stage"), stage},
        {QStringLiteral("datum"), datum},
        {QStringLiteral("projekt"), projekt},
        {QStringLiteral("fxRate"), fxRate},
        {QStringLiteral("fxCurrency"), fxCurrency},
        {QStringLiteral("snapshot"), snapshot},
    };
}
