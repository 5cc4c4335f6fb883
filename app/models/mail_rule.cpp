#include "models/mail_rule.h"

#include <QJsonValue>

#include "core/json_text.h"

namespace {

// The text form of any JSON value: texts as they are, numbers as their digits, true/false,
// arrays and objects as their compact JSON; null as empty.
QString textOf(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isNull() || v.isUndefined()) return {};
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d))) return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(jsonValueText(v));
}

}  // namespace

MailRule MailRule::fromJson(const QJsonObject &map) {
    MailRule r;
    if (map.contains(QLatin1String("mezo"))) r.mezo = textOf(map.value(QLatin1String("mezo")));
    if (map.contains(QLatin1String("szoveg"))) r.szoveg = textOf(map.value(QLatin1String("szoveg")));
    if (map.contains(QLatin1String("akcio"))) r.akcio = textOf(map.value(QLatin1String("akcio")));
    return r;
}

QByteArray MailRule::toJsonText() const {
    return orderedJsonObject({{QStringLiteral("mezo"), mezo}, {QStringLiteral("szoveg"), szoveg}, {QStringLiteral("akcio"), akcio}});
}

bool MailRule::matches(const QString &senderAddress, const QString &subject) const {
    const QString needle = szoveg.trimmed().toLower();
    if (needle.isEmpty()) return false;
    return (mezo == QLatin1String("from") ? senderAddress : subject).toLower().contains(needle);
}
