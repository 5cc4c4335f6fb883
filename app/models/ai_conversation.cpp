/*
 * Reads a stored conversation from a database row given as JSON, and gives its messages back as a
 * JSON list. The id is the one strict column: without a text there the read throws, while a bad
 * title, message or time falls back to an empty value.
 */
#include "models/ai_conversation.h"

#include <QRegularExpression>

#include "models/row_fields.h"

namespace {

std::optional<QDateTime> timeOf(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    // The forms are tried from strict to loose, and the first valid one wins.
    const QString text = v.toString().trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    // PostgreSQL writes "2026-03-05 09:07:00+00": the same with a space for the "T".
    if (!t.isValid() && text.size() > 10 && text.at(10) == QLatin1Char(' ')) {
        QString iso = text;
        iso[10] = QLatin1Char('T');
        t = QDateTime::fromString(iso, Qt::ISODateWithMs);
        if (!t.isValid()) {
            // "+00" has no minutes; ISO needs them.
            static const QRegularExpression shortZone(QStringLiteral("([+-]\\d\\d)$"));
            // "2026-03-05T09:07:00+00" becomes "2026-03-05T09:07:00+00:00". A zone that already
            // has minutes does not match, since the pattern wants the sign and two digits at the
            // very end.
            iso.replace(shortZone, QStringLiteral("\\1:00"));
            t = QDateTime::fromString(iso, Qt::ISODateWithMs);
        }
    }
    if (!t.isValid()) return std::nullopt;
    return t;
}

}  // namespace

AiConversation AiConversation::fromMap(const QJsonObject &row) {
    const QJsonValue id = row.value(u"id");
    if (!id.isString())
        throw AiConversationFormatError(
            QStringLiteral("ai_conversations.id: %1 where a text belongs")
                .arg(row_fields::typeName(id))
                .toStdString());
    AiConversation c;
    c.id = id.toString();
    c.title = row.value(u"title").isString() ? row.value(u"title").toString() : QString();
    // A "messages" value that is no array reads as an empty list, so the loop does nothing.
    for (const QJsonValue &m : row.value(u"messages").toArray())
        if (m.isObject()) c.messages.append(m.toObject());
    c.updatedAt = timeOf(row.value(u"updated_at"));
    return c;
}

QJsonArray AiConversation::messageArray() const {
    QJsonArray out;
    for (const QJsonObject &m : messages) out.append(m);
    return out;
}
