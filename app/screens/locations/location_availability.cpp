/*
 * Computes availability lists for a location and turns ranges into labels. The functions hold no
 * state: each takes its input by value or const reference and hands back a new result. Both ends
 * of a range belong to it, and the list functions accept them in either order by taking the
 * smaller and larger date. Where ranges overlap, statusOf() lets the later one win, which is why
 * cycleDay() appends a changed day at the end, and normalize() follows the same rule when it lays
 * ranges without a note out day by day.
 */
#include "screens/locations/location_availability.h"

#include <QJsonDocument>
#include <QMap>
#include <QStringList>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "services/recce/recce_service.h"
#include "widgets/availability_calendar.h"

namespace LocationAvailability {

namespace {

const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kStatus = QStringLiteral("status");
const QString kNote = QStringLiteral("note");

// A stored value as text: strings as they are, numbers and booleans in their JSON form.
QString textOf(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isUndefined() || value.isNull()) return {};
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Whole numbers come out without a decimal part, so 5.0 reads "5". QString::number keeps six
    // significant digits by default.
    if (value.isDouble()) return QString::number(value.toDouble());
    // Arrays and objects are what is left here; they become compact JSON text.
    return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
}

std::optional<QDate> dateOf(const QJsonValue &value) {
    return AvailabilityCalendar::parseDate(value.toVariant());
}

QString statusText(const QJsonObject &range) {
    const QJsonValue v = range.value(kStatus);
    if (v.isUndefined() || v.isNull()) return QStringLiteral("ok");
    return textOf(v);
}

// A note of nothing but blanks counts as no note, so such a range may be merged or cut like any
// other.
bool hasNote(const QJsonObject &range) {
    return !textOf(range.value(kNote)).trimmed().isEmpty();
}

QDate nextDay(QDate d) { return d.addDays(1); }

}  // namespace

QList<QJsonObject> normalize(const QList<QJsonObject> &ranges) {
    QList<QJsonObject> kept;
    QMap<QString, QString> days;  // day key -> status; keys sort in date order
    for (const QJsonObject &range : ranges) {
        // Tested before the dates are read, so a noted range is kept even when its dates are
        // unreadable.
        if (hasNote(range)) {
            kept.append(range);
            continue;
        }
        const std::optional<QDate> a = dateOf(range.value(kFrom));
        const std::optional<QDate> b = dateOf(range.value(kTo));
        if (!a || !b) continue;
        const QString status = statusText(range);
        QDate day = std::min(*a, *b);
        const QDate last = std::max(*a, *b);
        // The loop includes the last day. insert() replaces an earlier status for the same key:
        // "ok" for 1 to 5 followed by "no" for 3 leaves ok, ok, no, ok, ok, which the second pass
        // turns into three ranges.
        for (; day <= last; day = nextDay(day)) days.insert(RecceService::dateKey(day), status);
    }
    QList<QJsonObject> merged;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const QString &key = it.key();
        const QString &status = it.value();
        bool extend = false;
        if (!merged.isEmpty()) {
            const QJsonObject &lastRange = merged.last();
            const std::optional<QDate> end = dateOf(lastRange.value(kTo));
            // A day joins the last range when the status is equal and no day lies between. With 1
            // to 2 "ok" in place, the 3rd as "ok" moves the end to 3, while the 4th as "ok" starts
            // a new range.
            extend = end && lastRange.value(kStatus).toString() == status &&
                     RecceService::dateKey(nextDay(*end)) == key;
        }
        if (extend) merged.last().insert(kTo, key);
        else merged.append(QJsonObject{{kFrom, key}, {kTo, key}, {kStatus, status}});
    }
    return kept + merged;
}

QString statusOf(const QList<QJsonObject> &ranges, QDate day) {
    QString found;
    for (const QJsonObject &range : ranges) {
        const std::optional<QDate> a = dateOf(range.value(kFrom));
        const std::optional<QDate> b = dateOf(range.value(kTo));
        if (!a || !b) continue;
        // No early exit: a later match overwrites an earlier one.
        if (day >= std::min(*a, *b) && day <= std::max(*a, *b)) found = statusText(range);
    }
    return found;
}

QList<QJsonObject> cycleDay(QList<QJsonObject> ranges, QDate day) {
    const QString key = RecceService::dateKey(day);
    qsizetype own = -1;
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        // An own entry must carry exactly this day's key as text at both ends. The first such
        // entry is taken, and its status is preferred to what the whole list gives the day.
        if (textOf(ranges.at(i).value(kFrom)) == key && textOf(ranges.at(i).value(kTo)) == key) {
            own = i;
            break;
        }
    }
    const QString current = own >= 0 ? statusText(ranges.at(own)) : statusOf(ranges, day);
    static const QStringList cycle{QStringLiteral("ok"), QStringLiteral("no"),
                                   QStringLiteral("maybe"), QString()};
    // The empty text is a real member of the cycle, so a day no range covers is found at index 3
    // and (3 + 1) % 4 leads to "ok". A status outside the cycle gives -1 and starts at "ok" too.
    const qsizetype at = cycle.indexOf(current);
    const QString next = at < 0 ? QStringLiteral("ok") : cycle.at((at + 1) % cycle.size());
    if (own >= 0) ranges.removeAt(own);
    if (!next.isEmpty()) {
        ranges.append(QJsonObject{{kFrom, key}, {kTo, key}, {kStatus, next}});
        return ranges;
    }
    // None: cut the day out of every range without a note that holds it.
    QList<QJsonObject> out;
    for (const QJsonObject &range : std::as_const(ranges)) {
        const std::optional<QDate> a = dateOf(range.value(kFrom));
        const std::optional<QDate> b = dateOf(range.value(kTo));
        if (hasNote(range) || !a || !b || day < std::min(*a, *b) || day > std::max(*a, *b)) {
            out.append(range);
            continue;
        }
        const QDate first = std::min(*a, *b), last = std::max(*a, *b);
        const QString status = statusText(range);
        // Cutting the 3rd out of 1 to 5 leaves 1 to 2 and 4 to 5. A day at one end leaves a single
        // piece, and a range of just that day leaves none.
        if (first < day)
            out.append(QJsonObject{{kFrom, RecceService::dateKey(first)},
                                   {kTo, RecceService::dateKey(day.addDays(-1))},
                                   {kStatus, status}});
        if (day < last)
            out.append(QJsonObject{{kFrom, RecceService::dateKey(day.addDays(1))},
                                   {kTo, RecceService::dateKey(last)},
                                   {kStatus, status}});
    }
    // A noted range still decides the day: step on to "ok" rather than leave it unchanged.
    if (!statusOf(out, day).isEmpty() && statusOf(out, day) == current)
        out.append(QJsonObject{{kFrom, key}, {kTo, key}, {kStatus, QStringLiteral("ok")}});
    return out;
}

QString fmtRange(const QString &from, const QString &to, int currentYear) {
    // Ten characters are the length of yyyy-mm-dd, so a time part behind the date is ignored.
    const QDate a = QDate::fromString(from.left(10), Qt::ISODate);
    const QDate b = QDate::fromString(to.left(10), Qt::ISODate);
    if (!a.isValid() || !b.isValid()) return from + QStringLiteral(" → ") + to;
    static const char *const names[] = {"jan", "feb", "márc", "ápr", "máj", "jún",
                                        "júl", "aug", "szept", "okt", "nov", "dec"};
    auto month = [](const QDate &d) {
        return kestrova::tr(QString::fromUtf8(names[d.month() - 1]));
    };
    const QString year =
        a.year() == currentYear ? QString() : QString::number(a.year()) + QStringLiteral(". ");
    if (a == b) return year + month(a) + QLatin1Char(' ') + QString::number(a.day()) + QLatin1Char('.');
    if (a.year() == b.year() && a.month() == b.month())
        return year + month(a) + QLatin1Char(' ') + QString::number(a.day()) + QStringLiteral("–") +
               QString::number(b.day()) + QLatin1Char('.');
    const QString endYear =
        b.year() != a.year() ? QString::number(b.year()) + QStringLiteral(". ") : QString();
    return year + month(a) + QLatin1Char(' ') + QString::number(a.day()) + QStringLiteral(". – ") +
           endYear + month(b) + QLatin1Char(' ') + QString::number(b.day()) + QLatin1Char('.');
}

QList<QVariantMap> toVariant(const QList<QJsonObject> &ranges) {
    QList<QVariantMap> out;
    out.reserve(ranges.size());
    for (const QJsonObject &r : ranges) out.append(r.toVariantMap());
    return out;
}

QDate clampPick(QDate wanted, QDate first, QDate last) {
    // std::clamp requires first <= last, which the caller must ensure; an invalid wish opens on
    // the first day.
    if (!wanted.isValid()) wanted = first;
    return std::clamp(wanted, first, last);
}

}  // namespace LocationAvailability
