/*
 * Reads note rows and derives the two texts a list of notes can show. The two display methods
 * split the note between them: what displayTitle takes from the body, snippet leaves out, so a
 * change to one has to be matched in the other.
 */
#include "models/note.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

namespace {

QString textOf(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isNull() || v.isUndefined()) return {};
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) return QString::number(v.toDouble());
    return QString::fromUtf8(QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact));
}

}  // namespace

Note Note::fromMap(const QJsonObject &row, const std::optional<QString> &me) {
    Note n;
    n.id = row.value(u"id").toInteger();
    n.title = textOf(row.value(u"title"));
    n.body = textOf(row.value(u"body"));
    n.pinned = row.value(u"pinned").toBool(false) && row.value(u"pinned").isBool();
    n.megosztott = row.value(u"megosztott").isBool() && row.value(u"megosztott").toBool();
    const QDateTime at = QDateTime::fromString(row.value(u"updated_at").toString(), Qt::ISODateWithMs);
    n.updatedAt = at.isValid() ? at.toLocalTime() : QDateTime::currentDateTime();
    const QJsonValue owner = row.value(u"owner_id");
    if (!owner.isNull() && !owner.isUndefined()) n.ownerId = textOf(owner);
    // Needs both ids: when the user and the owner are both unknown, the note does not count as the
    // user's own.
    n.sajat = me && n.ownerId && *me == *n.ownerId;
    return n;
}

QString Note::displayTitle() const {
    const QString own = title.trimmed();
    if (!own.isEmpty()) return own;
    return body.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString Note::snippet() const {
    QStringList lines = body.trimmed().split(QLatin1Char('\n'));
    // Without a title, this line already serves as the title. Splitting an empty body still yields
    // one element, so there is one to remove.
    if (title.trimmed().isEmpty()) lines.removeFirst();
    QStringList parts;
    for (const QString &l : lines) parts.append(l.trimmed());
    return parts.join(QLatin1Char(' ')).simplified();
}
