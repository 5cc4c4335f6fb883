/*
 * Reads project rows and parses the backend's date texts. The list reader calls the single-row
 * reader, which passes most columns to two small helpers. Nothing here throws or reports: an
 * unusable value becomes none, and an unusable row drops out of the list. The date parser, which
 * the petty cash reader uses too, checks the shape with patterns, brings the text to one ISO
 * spelling, then lets Qt decide whether that date and time exist.
 */
#include "models/project.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QVariant>

namespace {

// A text column "as stored": null or missing stays none; a scalar of another type is kept in its
// text form rather than dropped.
std::optional<QString> optionalText(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    if (value.isString()) return value.toString();
    if (value.isBool() || value.isDouble()) return value.toVariant().toString();
    // Arrays and objects have no text form here and count as none.
    return std::nullopt;
}

std::optional<QDateTime> dateColumn(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) return std::nullopt;
    QString text;
    if (value.isString()) {
        text = value.toString();
    } else if (value.isDouble() || value.isBool()) {
        // No number or boolean has a text that fits the patterns of parseIsoDateTime, so these end
        // as none as well.
        text = value.toVariant().toString();
    } else {
        return std::nullopt;
    }
    return parseIsoDateTime(text);
}

}  // namespace

std::optional<QDateTime> parseIsoDateTime(const QString &raw) {
    const QString text = raw.trimmed();
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        // The pattern checks digits alone, so "2026-02-30" gets this far and is refused by the
        // calendar.
        if (!date.isValid()) return std::nullopt;
        return QDateTime(date, QTime(0, 0));
    }
    static const QRegularExpression dateTime(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(:\\d{2}(\\.\\d+)?)?"
                       "(Z|[+-]\\d{2}(:?\\d{2})?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!dateTime.match(text).hasMatch()) return std::nullopt;
    QString iso = text;
    // The pattern has fixed ten characters of date before the separator, so index 10 exists and
    // holds a "T", a "t" or a blank.
    iso[10] = QLatin1Char('T');
    if (iso.endsWith(QLatin1Char('z'))) iso[iso.size() - 1] = QLatin1Char('Z');
    // An offset of hours only ("+01", as PostgreSQL writes it) or without a colon ("+0130").
    static const QRegularExpression shortOffset(QStringLiteral("([+-])(\\d{2})(\\d{2})?$"));
    const auto m = shortOffset.match(iso);
    if (m.hasMatch() && iso.size() - m.capturedLength() > 16) {
        // "2026-03-01T08:30:00+01" now ends in "+01:00", and "+0130" becomes "+01:30". An offset
        // that already has a colon does not match and stays as it is.
        iso = iso.left(m.capturedStart()) + m.captured(1) + m.captured(2) + QLatin1Char(':') +
              (m.captured(3).isEmpty() ? QStringLiteral("00") : m.captured(3));
    }
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // Catches values that fit the pattern but do not exist, such as an hour of 25.
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

std::optional<Project> Project::fromMap(const QJsonObject &row) {
    const QJsonValue id = row.value(QStringLiteral("id"));
    // Just the type is checked, so an empty text passes as an id.
    if (!id.isString()) return std::nullopt;
    Project p;
    p.id = id.toString();
    p.nev = optionalText(row.value(QStringLiteral("munkacim"))).value_or(QString());
    p.cegnev = optionalText(row.value(QStringLiteral("cegnev")));
    p.cegcim = optionalText(row.value(QStringLiteral("cegcim")));
    p.adoszam = optionalText(row.value(QStringLiteral("adoszam")));
    p.teamId = optionalText(row.value(QStringLiteral("team_id")));
    const QJsonValue fx = row.value(QStringLiteral("fx_rate"));
    if (fx.isDouble()) p.fxRate = fx.toDouble();
    p.fxCurrency = optionalText(row.value(QStringLiteral("fx_currency")));
    p.kezdoDatum = dateColumn(row.value(QStringLiteral("kezdo_datum")));
    p.vegDatum = dateColumn(row.value(QStringLiteral("veg_datum")));
    return p;
}

QList<Project> Project::listFromRows(const QJsonArray &rows) {
    QList<Project> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        if (!row.isObject()) continue;
        if (auto p = fromMap(row.toObject())) out.append(std::move(*p));
    }
    return out;
}
