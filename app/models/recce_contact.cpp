/*
 * Converts a contact to and from its JSON object. A missing or null key is read as an empty text,
 * so an object read and written back holds all three keys as texts.
 */
#include "models/recce_contact.h"

#include "models/recce_format_error.h"
#include "models/row_fields.h"

namespace {

// Must not return, as row_fields::text would go on to convert the wrong value.
[[noreturn]] void fail(const QString &key, const QString &what) {
    throw RecceFormatError(QStringLiteral("contact \"%1\": %2").arg(key, what).toStdString());
}

QString textOrEmpty(const QJsonObject &map, const QString &key) {
    return row_fields::text(map, key, fail).value_or(QString());
}

}  // namespace

RecceContact RecceContact::fromMap(const QJsonObject &map) {
    RecceContact c;
    c.role = textOrEmpty(map, QStringLiteral("role"));
    c.name = textOrEmpty(map, QStringLiteral("name"));
    c.tel = textOrEmpty(map, QStringLiteral("tel"));
    return c;
}

QJsonObject RecceContact::toMap() const {
    return QJsonObject{{QStringLiteral("role"), role},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("tel"), tel}};
}
