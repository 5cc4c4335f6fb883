/*
 * Carries the data of a closed version to JSON and back, and builds the title shown for it. The
 * two directions share their key names, so a key renamed in one must be renamed in the other.
 * Reading is lenient and does not throw: a record starts with its defaults, and a value replaces a
 * default when it can be converted.
 */
#include "models/budget_version_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace {

bool missing(const QJsonValue &v) {
    return v.isUndefined() || v.isNull();
}

// The text form of a value: texts as they are, numbers without a needless fraction, booleans
// as "true"/"false", lists and maps as compact JSON.
QString textOf(const QJsonValue &v, const QString &fallback) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double:
            // Seventeen significant digits are enough to read the same double back.
            return QString::number(v.toDouble(), 'g', 17);
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        default:
            // Null and undefined end here.
            return fallback;
    }
}

}  // namespace

QString BudgetVersionData::titulus() const {
    // An unknown module key is shown as it is, so a new module without a branch here still gets a
    // title.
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

BudgetVersionData BudgetVersionData::fromJson(const QJsonObject &map) {
    BudgetVersionData d;
    const QJsonValue id = map.value(QStringLiteral("versionId"));
    // A number is cut towards zero, so 12.9 gives 12. A number stored as text is not accepted here
    // and leaves the default 0.
    if (id.isDouble()) d.versionId = qint64(std::trunc(id.toDouble()));
    const QJsonValue sent = map.value(QStringLiteral("kikuldottVerzio"));
    if (sent.isDouble()) d.kikuldottVerzio = int(std::trunc(sent.toDouble()));
    const QJsonValue rate = map.value(QStringLiteral("fxRate"));
    if (rate.isDouble()) d.fxRate = rate.toDouble();
    // This helper captures the map by reference, so it must not outlive this call. The fallback
    // covers a missing or null key; an empty text is present and is kept.
    const auto text = [&map](const char *key, const QString &fallback) {
        const QJsonValue v = map.value(QLatin1String(key));
        return missing(v) ? fallback : textOf(v, fallback);
    };
    // The record's own default for the module is empty, so "loc" comes from this line.
    d.module = text("module", QStringLiteral("loc"));
    d.cim = text("cim", QString());
    d.label = text("label", QString());
    d.stage = text("stage", QString());
    d.datum = text("datum", QString());
    d.projekt = text("projekt", QString());
    d.fxCurrency = text("fxCurrency", QStringLiteral("EUR"));
    const QJsonValue kikuldve = map.value(QStringLiteral("kikuldve"));
    d.kikuldve = kikuldve.isBool() && kikuldve.toBool();
    // A value that is no object gives an empty snapshot.
    d.snapshot = map.value(QStringLiteral("snapshot")).toObject();
    return d;
}
