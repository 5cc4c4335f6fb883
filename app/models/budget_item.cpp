/*
 * Reads budget lines from database rows and answers which sheet a line belongs to, what that sheet
 * is called and what a petty cash receipt is worth. Reading goes through small lenient converters
 * that turn an unfit value into none, so a bad id is what fails a row. The sheet functions then
 * work on the finished lines and choose by a fixed order of preference.
 */
#include "models/budget_item.h"

#include <cmath>

#include "models/budget_format_error.h"
#include "models/project.h"
#include "models/row_fields.h"

namespace {

std::optional<QString> textOf(const QJsonValue &v) {
    if (row_fields::absent(v)) return std::nullopt;
    if (v.isString()) return v.toString();
    // Fifteen significant digits keep 0.1 as "0.1" instead of showing the binary rounding error.
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 15);
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return std::nullopt;
}

std::optional<qint64> integerOf(const QJsonValue &v) {
    const std::optional<double> d = BudgetItem::num(v);
    // The limit is 2 to the 53rd, up to which a double holds integers exactly. Checking before the
    // cast matters, because casting an out-of-range double to an integer is undefined. A fraction
    // is cut towards zero: -2.7 gives -2.
    if (!d || !std::isfinite(*d) || std::abs(*d) > 9.007199254740992e15) return std::nullopt;
    return qint64(std::trunc(*d));
}

}  // namespace

std::optional<double> BudgetItem::num(const QJsonValue &value) {
    if (row_fields::absent(value)) return std::nullopt;
    if (value.isDouble()) return value.toDouble();
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    // The parse expects a decimal point whatever the user's locale, so " 1.5 " gives 1.5 and "1,5"
    // gives none. The finite check below drops texts such as "inf" and "nan".
    const double d = value.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

BudgetItem BudgetItem::fromMap(const QJsonObject &row) {
    BudgetItem b;
    b.id = row_fields::id(row, [](const QString &column, const QString &what) {
        throw BudgetFormatError(
            QStringLiteral("budget line: %1: %2").arg(column, what).toStdString());
    });
    b.megnevezes = textOf(row.value(QStringLiteral("megnevezes"))).value_or(QString());
    b.kategoria = textOf(row.value(QStringLiteral("kategoria")));
    b.mennyiseg = num(row.value(QStringLiteral("mennyiseg")));
    b.egyseg = textOf(row.value(QStringLiteral("egyseg")));
    b.szorzo = num(row.value(QStringLiteral("szorzo")));
    b.egysegar = num(row.value(QStringLiteral("egysegar")));
    b.osszeg = num(row.value(QStringLiteral("osszeg")));
    b.deviza = textOf(row.value(QStringLiteral("deviza"))).value_or(QStringLiteral("HUF"));
    b.locationId = integerOf(row.value(QStringLiteral("location_id")));
    const QJsonValue loc = row.value(QStringLiteral("locations"));
    // The location's name comes from a nested object in the row, not from a column of its own.
    if (loc.isObject()) b.locationNev = textOf(loc.toObject().value(QStringLiteral("nev")));
    b.megjegyzes = textOf(row.value(QStringLiteral("megjegyzes")));
    b.petty = row.value(QStringLiteral("petty")).toBool(false);
    b.pettyElado = textOf(row.value(QStringLiteral("petty_elado")));
    b.pettySzamlaszam = textOf(row.value(QStringLiteral("petty_szamlaszam")));
    if (const auto d = textOf(row.value(QStringLiteral("petty_datum")))) {
        if (const auto dt = parseIsoDateTime(*d)) b.pettyDatum = dt->date();
    }
    b.pettyNetto = num(row.value(QStringLiteral("petty_netto")));
    b.pettySzemely = textOf(row.value(QStringLiteral("petty_szemely")));
    const QJsonValue elkoltve = row.value(QStringLiteral("petty_elkoltve"));
    // A missing, null or non-boolean value leaves this true.
    b.pettyElkoltve = !(elkoltve.isBool() && !elkoltve.toBool());
    if (const auto s = integerOf(row.value(QStringLiteral("petty_sorrend")))) b.pettySorrend = int(*s);
    b.lapNev = textOf(row.value(QStringLiteral("lap_nev")));
    b.lapSorrend = int(integerOf(row.value(QStringLiteral("lap_sorrend"))).value_or(9999));
    return b;
}

QList<BudgetItem> BudgetItem::listFromRows(const QJsonArray &rows) {
    QList<BudgetItem> out;
    out.reserve(rows.size());
    // An element that is no object becomes an empty row, which has no id.
    for (const QJsonValue &v : rows) out.append(fromMap(v.toObject()));
    return out;
}

QString BudgetItem::sheetKey() const {
    // The location wins over a free sheet name: a line with location 7 and a sheet name gets
    // "loc-7".
    if (locationId) return QStringLiteral("loc-") + QString::number(*locationId);
    if (lapNev && !lapNev->isEmpty()) return QStringLiteral("lap-") + *lapNev;
    return QStringLiteral("general");
}

std::optional<QString> BudgetItem::storedSheetName(const QList<BudgetItem> &lines) {
    for (const BudgetItem &line : lines)
        if (line.lapNev && !line.lapNev->isEmpty()) return line.lapNev;
    return std::nullopt;
}

QString BudgetItem::sheetNameOf(const QList<BudgetItem> &lines, const QString &general) {
    if (const std::optional<QString> stored = storedSheetName(lines)) return *stored;
    for (const BudgetItem &line : lines)
        if (line.locationNev && !line.locationNev->isEmpty()) return *line.locationNev;
    return general;
}

double BudgetItem::pettyValue() const {
    // Presence decides, not size: a stored total of 0 is returned as 0. Without a total, quantity
    // 2, no multiplier and unit price 500 give 2 × 1 × 500 = 1000.
    if (osszeg) return *osszeg;
    return mennyiseg.value_or(1) * szorzo.value_or(1) * egysegar.value_or(0);
}
