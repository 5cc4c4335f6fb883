/*
 * Turns one project's dates into an iCalendar text. calendarFeed passes the token to a database
 * function that returns the whole feed as one JSON object, adds an event for each to-do with a
 * readable date, and hands each location to addPhases, which spreads its counts of days around the
 * first shoot day. All events of one reply share a single time stamp.
 */
#include "localbase/calendar_feed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "localbase/pg_connection.h"
#include "platform/ics/ics_calendar.h"

namespace localbase {

namespace {

HttpReply textReply(int status, const QByteArray &text) {
    HttpReply r;
    r.status = status;
    r.addHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = text;
    return r;
}

// Part of the event ids: 3 May 2024 gives "20240503". An entry moved to another day therefore gets
// a new id.
QString dayKey(const QDate &d) {
    return d.toString(QStringLiteral("yyyyMMdd"));
}

// The phases of one location, each day an all-day event: the prep days before the first shoot
// day, the shoot days with the hold days among them, then the wrap days.
void addPhases(ics::IcsCalendar &calendar, const QJsonObject &loc, const QDateTime &stamp) {
    const QDate start = QDate::fromString(loc.value(u"shoot_start").toString(), Qt::ISODate);
    if (!start.isValid()) return;
    const QString kod = loc.value(u"kodnev").toString().trimmed();
    const QString nev = kod.isEmpty() ? loc.value(u"nev").toString().trimmed() : kod;
    const qint64 id = loc.value(u"id").toInteger();
    // Being a set, it counts a hold day listed twice once, which matters because its size
    // lengthens the shoot below.
    QSet<QString> holds;
    for (const QJsonValue &h : loc.value(u"hold_napok").toArray()) holds.insert(h.toString());
    const auto add = [&](const QDate &day, const QString &fazis) {
        calendar.addEvent(ics::IcsEvent::onDay(
            QStringLiteral("kvo-phase-%1-%2@kestrova").arg(id).arg(dayKey(day)), fazis + QStringLiteral(" · ") + nev,
            day, std::nullopt, 0, stamp, QTimeZone::systemTimeZone()));
    };
    const int prep = loc.value(u"prep_days").toInt();
    // With a start of 10 May, 2 prep days, 3 shoot days, one hold on 11 May and 1 wrap day: PREP
    // on 8 and 9, SHOOT on 10, 12 and 13, HOLD on 11, WRAP on 14. The phases do not overlap, so
    // location id and day make a unique event id.
    for (int i = prep; i >= 1; --i) add(start.addDays(-i), QStringLiteral("PREP"));
    const int n = loc.value(u"shoot_days").toInt() + int(holds.size());
    for (int i = 0; i < n; ++i) {
        const QDate day = start.addDays(i);
        add(day, holds.contains(day.toString(Qt::ISODate)) ? QStringLiteral("HOLD") : QStringLiteral("SHOOT"));
    }
    const int wrap = loc.value(u"wrap_days").toInt();
    for (int i = 0; i < wrap; ++i) add(start.addDays(n + i), QStringLiteral("WRAP"));
}

}  // namespace

HttpReply calendarFeed(BackendContext &ctx, const HttpRequest &req) {
    if (req.method != "GET") return textReply(405, "Use GET");
    const QString token = req.queryValue(QStringLiteral("token")).trimmed();
    if (token.isEmpty()) return textReply(400, "A token is needed");
    const PgResult found = ctx.db.exec(QStringLiteral("select public.calendar_feed($1)::text"), {token.toUtf8()});
    // No row and a null value both mean that the token matched nothing.
    if (found.rows.empty() || found.isNull(0, 0)) return textReply(404, "No such calendar feed");
    const QJsonObject feed = QJsonDocument::fromJson(found.value(0, 0)).object();

    const QString project = feed.value(u"project").toString();
    ics::IcsCalendar calendar(QStringLiteral("-//Kestrova//HU"),
                              project.isEmpty() ? QStringLiteral("Kestrova") : QStringLiteral("Kestrova — ") + project);
    QDateTime stamp = QDateTime::currentDateTimeUtc();
    // Seconds are dropped, so two fetches within the same minute carry the same stamp.
    stamp.setTime(QTime(stamp.time().hour(), stamp.time().minute()));
    for (const QJsonValue &v : feed.value(u"todos").toArray()) {
        const QJsonObject t = v.toObject();
        // The first ten characters are the date, so "2024-05-03T08:00" is read as 3 May; a to-do
        // without a readable date is left out.
        const QDate day = QDate::fromString(t.value(u"datum").toString().left(10), Qt::ISODate);
        if (!day.isValid()) continue;
        const qint64 id = t.value(u"id").toInteger();
        calendar.addEvent(ics::IcsEvent::onDay(QStringLiteral("kvo-todo-%1-%2@kestrova").arg(id).arg(dayKey(day)),
                                               t.value(u"cim").toString(), day,
                                               ics::startMinutes(t.value(u"ido").toString()), 120, stamp,
                                               QTimeZone::systemTimeZone()));
    }
    for (const QJsonValue &v : feed.value(u"locations").toArray()) addPhases(calendar, v.toObject(), stamp);

    HttpReply r;
    r.status = 200;
    r.addHeader("Content-Type", "text/calendar; charset=utf-8");
    // Keeps caches from storing the reply, so a later fetch is answered from the current data.
    r.addHeader("Cache-Control", "no-store");
    r.body = calendar.text();
    return r;
}

}  // namespace localbase
