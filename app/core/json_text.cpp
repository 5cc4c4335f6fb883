/*
 * Uses Qt's compact JSON writer for single values and joins object entries by hand.
 */
#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray jsonValueText(const QJsonValue &value) {
    const QByteArray t = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the wrapping array's brackets: [5] becomes 5.
    return t.mid(1, t.size() - 2);
}

QByteArray orderedJsonObject(const QList<QPair<QString, QJsonValue>> &entries) {
    QByteArray out = "{";
    for (const auto &[key, value] : entries) {
        // A size above 1 means an entry already follows the opening brace.
        if (out.size() > 1) out += ',';
        out += jsonValueText(key) + ':' + jsonValueText(value);
    }
    return out + '}';
}
