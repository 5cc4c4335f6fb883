/*
 * Words the kind of a JSON value for the column readers' error messages. The wordings carry their
 * article so that a caller can append the rest, as in "a text where a number belongs".
 */
#include "models/row_fields.h"

namespace row_fields {

QString typeName(const QJsonValue &v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a text");
        case QJsonValue::Array:
            return QStringLiteral("a list");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        case QJsonValue::Null:
            return QStringLiteral("null");
        default:
            // Undefined, the value of a key the object lacks.
            return QStringLiteral("nothing");
    }
}

}  // namespace row_fields
