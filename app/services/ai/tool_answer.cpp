/*
 * Builds JSON answers as text, because a QJsonObject would sort its keys instead of keeping the
 * order they were added in. Values are turned into JSON on the way in, and the finished pieces are
 * only joined at the end. The tally gathers the outcome of a series of writes and adds it to such
 * an answer.
 */
#include "services/ai/tool_answer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "services/ai/ai_events.h"
#include "services/offline/offline_util.h"

// The list is needed because a QJsonDocument holds only an object or an array: 12 becomes [12],
// then 12.
QString ToolAnswer::json(const QJsonValue &value) {
    // A lone value is written as the only element of a list, whose brackets are taken off.
    const QByteArray inList = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(inList.mid(1, inList.size() - 2));
}

ToolAnswer &ToolAnswer::add(const QString &key, const QJsonValue &value) {
    return addRaw(key, json(value));
}

ToolAnswer &ToolAnswer::addRaw(const QString &key, const QString &jsonText) {
    // The key is escaped here, but jsonText goes in unchecked and must already be valid JSON.
    fields_.append(json(key) + QLatin1Char(':') + jsonText);
    return *this;
}

QString ToolAnswer::text() const {
    return QLatin1Char('{') + fields_.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString ToolAnswer::list(const QStringList &items) {
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

void WriteTally::fail(qint64 id, const std::exception &e) {
    failed.append(id);
    // Later failures add their id but keep the first error text.
    if (firstError.isEmpty()) firstError = errorText(e);
}

void WriteTally::addTo(ToolAnswer &answer) const {
    if (failed.isEmpty()) return;
    answer.add(QStringLiteral("written"), written)
        .add(QStringLiteral("failed"), failed)
        .add(QStringLiteral("error"), firstError);
}

void WriteTally::notify() const {
    if (written > 0) notifyRecceChanged();
}
