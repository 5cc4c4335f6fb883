#include "models/todo.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw TodoFormatError(QStringLiteral("todos.%1: %2").arg(column, what).toStdString());
}

std::optional<QString> textOf(const QJsonObject &row, const QString &column) {
    return row_fields::text(row, column, fail);
}

// An integer column: null, or a number without a fractional part.
std::optional<qint64> integerOf(const QJsonObject &row, const QString &column) {
    return row_fields::integer(row, column, fail);
}

// The text form of a subtask's "s": a text as it is, a number or flag as written in JSON.
QString textForm(const QJsonValue &v) {
    if (row_fields::absent(v)) return {};
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // 17 significant digits are enough to restore any double exactly, so 3 gives "3" but 0.1 gives
    // "0.10000000000000001".
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace

QJsonObject Reszfeladat::toJson() const {
    return QJsonObject{{QStringLiteral("s"), s}, {QStringLiteral("k"), k}};
}

const QList<TodoPriority> &todoPriorities() {
    // fromRgba takes the alpha byte from the number, so each value needs its leading FF to be
    // opaque.
    static const QList<TodoPriority> list{
        {QStringLiteral("surgos"), QStringLiteral("Sürgős"), QColor::fromRgba(0xFFE0483C)},
        {QStringLiteral("normal"), QStringLiteral("Normál"), QColor::fromRgba(0xFF7A8C99)},
        {QStringLiteral("rarer"), QStringLiteral("Ráér"), QColor::fromRgba(0xFF9AA7A2)},
    };
    return list;
}

// Returns a copy of the matching entry; the match is exact, including case.
std::optional<TodoPriority> todoPriority(const std::optional<QString> &key) {
    if (!key) return std::nullopt;
    for (const TodoPriority &p : todoPriorities())
        if (p.key == *key) return p;
    return std::nullopt;
}

QList<Reszfeladat> Todo::readReszfeladatok(const QJsonValue &value) {
    QList<Reszfeladat> out;
    if (!value.isArray()) return out;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject o = item.toObject();
        const QJsonValue k = o.value(QStringLiteral("k"));
        // A number 1 or a text "true" in "k" counts as not done. An object without "s" still
        // yields a subtask, with an empty text.
        out.append(Reszfeladat{textForm(o.value(QStringLiteral("s"))), k.isBool() && k.toBool()});
    }
    return out;
}

std::optional<QDateTime> Todo::readDatum(const QJsonValue &value) {
    if (row_fields::absent(value)) return std::nullopt;
    const QString text = value.isString() ? value.toString() : textForm(value);
    // Ten characters is the length of a plain date such as "2026-03-07"; longer or shorter texts
    // are tried as a date-time.
    if (text.size() == 10) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (!day.isValid()) return std::nullopt;
        // startOfDay gives the first moment that exists on that day, which matters where a clock
        // change skips midnight.
        return day.startOfDay();
    }
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    // A text with an offset can change its day here: "2026-03-07T23:30:00Z" becomes 00:30 on 8
    // March at UTC+1, and it is then due on the 8th.
    return at.toLocalTime();
}

Todo Todo::fromMap(const QJsonObject &row) {
    Todo t;
    t.id = row_fields::id(row, fail);
    t.cim = textOf(row, QStringLiteral("cim")).value_or(QString());
    t.leiras = textOf(row, QStringLiteral("leiras"));
    t.kontakt = textOf(row, QStringLiteral("kontakt"));
    t.ido = textOf(row, QStringLiteral("ido"));
    t.datum = readDatum(row.value(QStringLiteral("datum")));
    t.assignedTo = textOf(row, QStringLiteral("assigned_to"));
    t.status = textOf(row, QStringLiteral("status")).value_or(QStringLiteral("open"));
    t.recceId = integerOf(row, QStringLiteral("recce_id"));
    t.locationId = integerOf(row, QStringLiteral("location_id"));
    const std::optional<qint64> order = integerOf(row, QStringLiteral("sorrend"));
    // The column is read as 64 bits and must fit an int before the cast below; 3000000000 fails
    // the row instead of wrapping to another order.
    if (order && (*order > std::numeric_limits<int>::max() || *order < std::numeric_limits<int>::min()))
        fail(QStringLiteral("sorrend"), QStringLiteral("the number %1 is out of range").arg(*order));
    t.sorrend = int(order.value_or(0));
    t.kategoria = textOf(row, QStringLiteral("kategoria"));
    t.prioritas = textOf(row, QStringLiteral("prioritas"));
    t.reszfeladatok = readReszfeladatok(row.value(QStringLiteral("reszfeladatok")));
    return t;
}

QJsonObject Todo::toMap() const {
    // A default QJsonValue is null, so an unset column is written as null and saving the map can
    // clear it.
    const auto opt = [](const auto &v) -> QJsonValue {
        if (!v) return QJsonValue();
        return QJsonValue(*v);
    };
    QJsonArray subtasks;
    for (const Reszfeladat &r : reszfeladatok) subtasks.append(r.toJson());
    // A plain date goes out as a date-time, "2026-03-07T00:00:00", which readDatum reads back as
    // the same local midnight. Without subtasks the column holds an empty array, not null.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("cim"), cim},
        {QStringLiteral("leiras"), opt(leiras)},
        {QStringLiteral("kontakt"), opt(kontakt)},
        {QStringLiteral("ido"), opt(ido)},
        {QStringLiteral("datum"), datum ? QJsonValue(datum->toString(Qt::ISODate)) : QJsonValue()},
        {QStringLiteral("assigned_to"), opt(assignedTo)},
        {QStringLiteral("status"), status},
        {QStringLiteral("recce_id"), recceId ? QJsonValue(*recceId) : QJsonValue()},
        {QStringLiteral("location_id"), locationId ? QJsonValue(*locationId) : QJsonValue()},
        {QStringLiteral("sorrend"), sorrend},
        {QStringLiteral("kategoria"), opt(kategoria)},
        {QStringLiteral("prioritas"), opt(prioritas)},
        {QStringLiteral("reszfeladatok"), subtasks},
    };
}

bool Todo::maiE(const QDate &today) const {
    return datum && datum->date() == today;
}

bool Todo::lejart(const QDate &today) const {
    // Whole days are compared, so a to-do dated 09:00 today is not overdue at noon; it becomes so
    // tomorrow. One without a date is never overdue.
    return datum && !done() && datum->date() < today;
}

int Todo::reszKesz() const {
    int n = 0;
    for (const Reszfeladat &r : reszfeladatok)
        if (r.k) ++n;
    return n;
}
