/*
 * Converts crew invoices between database rows and values, and maps their status to a label and a
 * colour. Reading is strict about ids and text columns, where a wrong kind throws through bad, but
 * lenient about date and amount. The stored status is kept as it is, even when unknown; only the
 * invoice_status functions reduce it to a known one through normal.
 */
#include "models/timesheet_invoice.h"

#include "models/budget_format_error.h"
#include "models/row_fields.h"

namespace {

[[noreturn]] void bad(const QString &column, const QString &what) {
    throw BudgetFormatError(
        QStringLiteral("crew invoice: %1: %2").arg(column, what).toStdString());
}

std::optional<QString> optionalText(const QJsonObject &row, const QString &column) {
    std::optional<QString> t = row_fields::text(row, column, bad);
    // Only the test trims: a text with content is returned with its outer spaces.
    if (t && t->trimmed().isEmpty()) return std::nullopt;
    return t;
}

const QString kBeadva = QStringLiteral("beadva");

}  // namespace

TimesheetInvoice TimesheetInvoice::fromRow(const QJsonObject &row) {
    TimesheetInvoice out;
    const QJsonValue id = row.value(QStringLiteral("id"));
    if (!id.isDouble()) bad(QStringLiteral("id"), row_fields::typeName(id) + QStringLiteral(" where a number belongs"));
    out.id = qint64(id.toDouble());
    // A missing or null member id reads as 0.
    out.member_id = row_fields::whole<qint64>(row, QStringLiteral("member_id"), bad).value_or(0);
    const QJsonValue datum = row.value(QStringLiteral("datum"));
    if (!row_fields::absent(datum))
        out.datum = datum.isString() ? datum.toString() : datum.toVariant().toString();
    const QJsonValue osszeg = row.value(QStringLiteral("osszeg"));
    if (osszeg.isDouble()) {
        out.osszeg = osszeg.toDouble();
    } else if (osszeg.isString()) {
        bool ok = false;
        // The text " 1500 " reads as 1500, while "12,5" does not parse and gives 0. A missing
        // amount keeps the default 0.
        const double d = osszeg.toString().trimmed().toDouble(&ok);
        out.osszeg = ok ? d : 0;
    }
    out.szamlaszam = optionalText(row, QStringLiteral("szamlaszam"));
    out.allapot = row_fields::text(row, QStringLiteral("allapot"), bad).value_or(kBeadva);
    out.megjegyzes = optionalText(row, QStringLiteral("megjegyzes"));
    return out;
}

QList<TimesheetInvoice> TimesheetInvoice::fromRows(const QJsonArray &rows) {
    QList<TimesheetInvoice> out;
    out.reserve(rows.size());
    // An item that is no object converts to an empty one, whose missing id makes fromRow throw, so
    // one bad item fails the whole list.
    for (const QJsonValue &v : rows) out.append(fromRow(v.toObject()));
    return out;
}

// Writes every field, with an unset number or note as an explicit null rather than a left-out key.
QJsonObject TimesheetInvoice::toRow() const {
    QJsonObject row;
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("member_id"), member_id);
    row.insert(QStringLiteral("datum"), datum);
    row.insert(QStringLiteral("osszeg"), osszeg);
    row.insert(QStringLiteral("szamlaszam"), szamlaszam ? QJsonValue(*szamlaszam) : QJsonValue());
    row.insert(QStringLiteral("allapot"), allapot);
    row.insert(QStringLiteral("megjegyzes"), megjegyzes ? QJsonValue(*megjegyzes) : QJsonValue());
    return row;
}

namespace invoice_status {

const QStringList &all() {
    // label and color test these same texts, so a new status needs a branch in both, or it takes
    // the "beadva" look.
    static const QStringList values{kBeadva, QStringLiteral("jovahagyva"),
                                    QStringLiteral("kifizetve"), QStringLiteral("elutasitva")};
    return values;
}

QString normal(const QString &allapot) { return all().contains(allapot) ? allapot : kBeadva; }

QString label(const QString &allapot) {
    const QString s = normal(allapot);
    if (s == QLatin1String("jovahagyva")) return QStringLiteral("jóváhagyva");
    if (s == QLatin1String("kifizetve")) return QStringLiteral("kifizetve");
    if (s == QLatin1String("elutasitva")) return QStringLiteral("elutasítva");
    // After normal only "beadva" can reach this point.
    return kBeadva;
}

QColor color(const QString &allapot, bool dark) {
    const QString s = normal(allapot);
    // QColor ignores the alpha byte of a plain RGB number, so these six-digit values are opaque.
    // The paid and "beadva" colours are the same in both themes.
    if (s == QLatin1String("jovahagyva")) return QColor(dark ? 0x8AB4F8 : 0x2E7BD6);
    if (s == QLatin1String("kifizetve")) return QColor(0x1FA84F);
    if (s == QLatin1String("elutasitva")) return QColor(dark ? 0xFF8A80 : 0xC62828);
    return QColor(0xF5A800);
}

}  // namespace invoice_status
