/*
 * Reads the side places of pool locations from their rows, works out their days and labels, and
 * groups them by location. fromRows passes each object to fromMap and lets the first error
 * through, so the caller gets the complete list or an exception. AnnexesByLocation keeps a hash
 * for lookup beside a list of ids for order, and append is the one place that changes either.
 */
#include "models/location_annex.h"

#include "models/row_fields.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw LocationAnnexFormatError(
        QStringLiteral("location_annex column %1: %2").arg(column, what).toUtf8().toStdString());
}

using row_fields::absent;

std::optional<QString> text(const QJsonObject &row, const QString &column) {
    return row_fields::text(row, column, fail);
}

std::optional<double> real(const QJsonObject &row, const QString &column) {
    return row_fields::real(row, column, fail);
}

template <typename T>
std::optional<T> whole(const QJsonObject &row, const QString &column) {
    return row_fields::whole<T>(row, column, fail);
}

// The calendar day of an ISO 8601 date ("2024-01-31") or date-time; a date-time with a zone is
// read as the day in UTC. None for anything else.
std::optional<QDate> day(const QJsonValue &v) {
    if (absent(v)) return std::nullopt;
    QString s;
    if (v.isString()) {
        s = v.toString().trimmed();
    } else if (v.isDouble()) {
        s = QString::number(v.toDouble(), 'g', 17);
    } else {
        return std::nullopt;
    }
    // Ten characters must be a plain date; a bad one ends here as none and is not tried as a
    // date-time.
    if (s.size() == 10) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    }
    if (s.size() > 10 && s.at(10) == QLatin1Char(' ')) s[10] = QLatin1Char('T');
    const QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    // Without a zone the day stays as written. With one it moves to UTC:
    // "2024-01-31T23:30:00-05:00" gives 1 February.
    return t.timeSpec() == Qt::LocalTime ? t.date() : t.toUTC().date();
}

}  // namespace

namespace AnnexTipus {
const QStringList &all() {
    static const QStringList keys{unitBase, techBase, crewHolding, catering,
                                  parking,  makeup,   custom};
    return keys;
}
}  // namespace AnnexTipus

LocationAnnex LocationAnnex::fromMap(const QJsonObject &row) {
    LocationAnnex a;
    a.id = row_fields::id(row, fail);
    const std::optional<qint64> locationId = whole<qint64>(row, QStringLiteral("location_id"));
    // fail does not return, so the dereference below is reached only with a value.
    if (!locationId) fail(QStringLiteral("location_id"), QStringLiteral("missing"));
    a.locationId = *locationId;
    a.nev = text(row, QStringLiteral("nev")).value_or(QString());
    a.tipus = text(row, QStringLiteral("tipus")).value_or(AnnexTipus::custom);
    a.cim = text(row, QStringLiteral("cim"));
    a.lat = real(row, QStringLiteral("lat"));
    a.lng = real(row, QStringLiteral("lng"));
    a.kontaktNev = text(row, QStringLiteral("kontakt_nev"));
    a.kontaktTel = text(row, QStringLiteral("kontakt_tel"));
    a.contractStatus = row.value(QStringLiteral("contract_status")).toObject();
    a.notes = text(row, QStringLiteral("notes"));
    a.shootStart = day(row.value(QStringLiteral("shoot_start")));
    a.days = whole<int>(row, QStringLiteral("days")).value_or(0);
    // Only the upper limit is refused. A zero or negative count is kept as stored, and napDatumok
    // raises it to one day.
    if (a.days > kMaxDays)
        fail(QStringLiteral("days"), QStringLiteral("%1 is more than %2").arg(a.days).arg(kMaxDays));
    return a;
}

QList<LocationAnnex> LocationAnnex::fromRows(const QJsonArray &rows) {
    QList<LocationAnnex> out;
    out.reserve(rows.size());
    // One bad row discards the rows already read, unlike Location::fromRows, which skips it.
    for (const QJsonValue &row : rows) {
        if (!row.isObject()) {
            throw LocationAnnexFormatError("location_annex: a row that is not an object");
        }
        out.append(fromMap(row.toObject()));
    }
    return out;
}

// The type is compared exactly, the name only by substring and without regard to case: "North
// Basecamp" counts whatever its type.
bool LocationAnnex::bazisJellegu() const {
    return tipus == AnnexTipus::unitBase || tipus == AnnexTipus::techBase ||
           nev.toLower().contains(QLatin1String("base"));
}

QList<QDate> LocationAnnex::napDatumok() const {
    QList<QDate> out;
    if (!shootStart) return out;
    // A start day with 0 days still gives that one date. The upper bound matters for records
    // filled in without fromMap, since the fields are open.
    const int n = std::clamp(days, 1, kMaxDays);
    out.reserve(n);
    // Calendar days, so a clock change never repeats or skips one.
    for (int i = 0; i < n; ++i) out.append(shootStart->addDays(i));
    return out;
}

QString LocationAnnex::cimke() const {
    const QString trimmed = nev.trimmed();
    return trimmed.isEmpty() ? tipus : trimmed;
}

AnnexesByLocation::AnnexesByLocation(const QList<LocationAnnex> &annexes) {
    for (const LocationAnnex &a : annexes) append(a);
}

// An id enters order_ exactly when its first annex creates the hash entry. Both must change
// together: an id only in the hash would be missing from all(), and one listed twice would repeat
// its annexes.
void AnnexesByLocation::append(const LocationAnnex &annex) {
    auto it = byLocation_.find(annex.locationId);
    if (it == byLocation_.end()) {
        order_.append(annex.locationId);
        it = byLocation_.insert(annex.locationId, {});
    }
    it->append(annex);
}

QList<LocationAnnex> AnnexesByLocation::all() const {
    QList<LocationAnnex> out;
    // Goes by order_ because a QHash has no dependable order. Rows for locations 7, 3, 7 come out
    // as both annexes of 7, then that of 3.
    for (qint64 id : order_) out += byLocation_.value(id);
    return out;
}
