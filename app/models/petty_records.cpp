/*
 * Reads the three kinds of petty cash rows and holds the text and date helpers they share. Each
 * reader takes its columns one by one: texts and dates are lenient and fall back to an empty text
 * or none, while ids and amounts are strict and throw BudgetFormatError with the record kind and
 * column in the message. The list readers do not catch that error, so one bad row fails the whole
 * list.
 */
#include "models/petty_records.h"

#include <QJsonDocument>

#include "models/budget_format_error.h"
#include "models/project.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void failRow(const char *what, const QString &column, const QString &problem) {
    throw BudgetFormatError(
        QStringLiteral("%1: %2: %3").arg(QLatin1String(what), column, problem).toStdString());
}

// Null (or absent) reads as 0, a number as itself; anything else fails the read.
double amount(const QJsonObject &row, const QString &column, const char *what) {
    const QJsonValue v = row.value(column);
    if (row_fields::absent(v)) return 0;
    if (v.isDouble()) return v.toDouble();
    if (v.isString()) {
        // A numeric column sent as text (a backend may write large numerics so) is its number.
        bool ok = false;
        // Reads the C locale's form: " 1200.5 " gives 1200.5, while "12,5" or an empty text leaves
        // `ok` false and ends in the failure below.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok) return d;
    }
    failRow(what, column, row_fields::typeName(v) + QStringLiteral(" where a number belongs"));
}

qint64 rowId(const QJsonObject &row, const char *what) {
    // The reader's callback takes just the column and the problem, so the lambda captures `what`
    // to let the message name the record kind too.
    return row_fields::id(row, [what](const QString &column, const QString &problem) {
        failRow(what, column, problem);
    });
}

}  // namespace

namespace petty_fields {

// An invalid date gives an empty text, which the cut to ten characters leaves empty.
QString dateText(const QDate &date) {
    return date.toString(Qt::ISODate).left(10);
}

QString text(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == qint64(d)) return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

std::optional<QDate> date(const QJsonValue &value) {
    if (row_fields::absent(value)) return std::nullopt;
    const QString t = text(value).trimmed();
    // The date is taken in the offset the text itself carries, so "2026-03-01T00:30:00+01:00"
    // stays 1 March although it is still February in UTC.
    if (const auto dt = parseIsoDateTime(t)) return dt->date();
    // A second chance for texts the full parser refuses: "2026-03-01 morning" still gives 1 March
    // from its first ten characters.
    const QDate d = QDate::fromString(t.left(10), Qt::ISODate);
    if (d.isValid()) return d;
    return std::nullopt;
}

}  // namespace petty_fields

PettyHeader PettyHeader::fromMap(const QJsonObject &row) {
    PettyHeader h;
    h.nev = petty_fields::text(row.value(QStringLiteral("nev")));
    h.datum = petty_fields::date(row.value(QStringLiteral("datum")));
    h.athozat = amount(row, QStringLiteral("athozat"), "petty header");
    const QJsonValue s = row.value(QStringLiteral("sorszam"));
    // The check for an absent value keeps the default of 1, where amount would give 0. The cast
    // cuts a fraction off, so 3.7 becomes 3.
    if (!row_fields::absent(s)) h.sorszam = int(amount(row, QStringLiteral("sorszam"), "petty header"));
    h.jovahagyo = petty_fields::text(row.value(QStringLiteral("jovahagyo")));
    return h;
}

PettyAdvance PettyAdvance::fromMap(const QJsonObject &row) {
    PettyAdvance a;
    a.id = rowId(row, "petty advance");
    a.honnan = petty_fields::text(row.value(QStringLiteral("honnan")));
    a.mikor = petty_fields::date(row.value(QStringLiteral("mikor")));
    a.osszeg = amount(row, QStringLiteral("osszeg"), "petty advance");
    return a;
}

QList<PettyAdvance> PettyAdvance::listFromRows(const QJsonArray &rows) {
    QList<PettyAdvance> out;
    out.reserve(rows.size());
    // An element that is not an object turns into an empty row here, and its missing id then fails
    // the read.
    for (const QJsonValue &v : rows) out.append(fromMap(v.toObject()));
    return out;
}

PettyHandover PettyHandover::fromMap(const QJsonObject &row) {
    PettyHandover h;
    h.id = rowId(row, "petty handover");
    // Both names are kept as stored, surrounding spaces included, so code that compares them has
    // to trim first.
    h.szemely = petty_fields::text(row.value(QStringLiteral("szemely")));
    h.kitol = petty_fields::text(row.value(QStringLiteral("kitol")));
    h.datum = petty_fields::date(row.value(QStringLiteral("datum")));
    h.osszeg = amount(row, QStringLiteral("osszeg"), "petty handover");
    h.megjegyzes = petty_fields::text(row.value(QStringLiteral("megjegyzes")));
    return h;
}

QList<PettyHandover> PettyHandover::listFromRows(const QJsonArray &rows) {
    QList<PettyHandover> out;
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) out.append(fromMap(v.toObject()));
    return out;
}
