// The assistant's tools of the location pool, recces and their stops, and to-dos.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "models/location.h"
#include "platform/backend/backend_client.h"
#include "services/ai/ai_events.h"
#include "services/ai/recce_tool_executor.h"
#include "services/ai/tool_answer.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/recce/recce_service.h"
#include "services/session/project_context.h"
#include "services/todos/todo_service.h"

namespace {

// Failures the caller can act on come back as ordinary answer text starting with "Error:", not as
// exceptions. Exceptions from the services pass through unless a method catches them to record a
// partial result.
const QString kNoTeam = QStringLiteral("Error: no team selected.");
const QString kNoRecceId = QStringLiteral("Error: recce_id is required.");
const QString kTimesNote =
    QStringLiteral("Times are recalculated automatically — call list_stops for fresh times.");

// Missing text becomes JSON null, which keeps it apart from text that is present but empty.
QJsonValue orNull(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue();
}

// Text of nothing but spaces counts as missing, so addStops falls through to its next source
// instead of storing blanks.
bool blank(const std::optional<QString> &text) {
    return !text || text->trimmed().isEmpty();
}

// A list argument: a non-empty JSON array, or none.
std::optional<QJsonArray> nonEmptyList(const QJsonObject &input, const QString &key) {
    // A missing key, a value of another type and an empty array all give none, so callers need a
    // single check for all three.
    const QJsonValue v = input.value(key);
    if (!v.isArray() || v.toArray().isEmpty()) return std::nullopt;
    return v.toArray();
}

// An ISO 8601 date, or the date of an ISO 8601 date-time; none for anything else.
std::optional<QDate> isoDate(const QString &text) {
    // The plain date form is tried first and the date-time form second. Nothing is thrown for
    // unreadable text; callers get none and go on without a date.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) return date;
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (moment.isValid()) return moment.date();
    return std::nullopt;
}

}  // namespace

QString RecceToolExecutor::notFound(qint64 recceId) {
    return QStringLiteral("Error: recce %1 not found.").arg(recceId);
}

// Looks the recce up by reading the team's whole list and scanning it for the id. The recce tools
// use this as their existence check, so an id that is not in the current team's list is answered
// as not found before anything is written.
QCoro::Task<std::optional<Recce>> RecceToolExecutor::findRecce(qint64 id) {
    RecceService recces(backend::requireClient(client_));
    const QList<Recce> list = co_await recces.fetchRecces(teamId().value_or(QString()));
    for (const Recce &r : list)
        if (r.id == id) co_return r;
    co_return std::nullopt;
}

// Shared opening of the tools that take a recce and a list. The result holds either an error text
// or a recce id with its list, so callers must test the error before they use the other two. The
// arguments are taken by value because a coroutine can suspend and outlive whatever a reference
// pointed to.
QCoro::Task<RecceToolExecutor::StopsCall> RecceToolExecutor::stopsCall(QJsonObject input,
                                                                        QString listKey) {
    StopsCall call;
    const std::optional<qint64> recceId = asInt(input.value(u"recce_id"));
    const std::optional<QJsonArray> list = nonEmptyList(input, listKey);
    // The checks run from cheap to costly: the recce list is fetched only once both the id and the
    // list have proved usable. The order also guarantees that the id is set when it is
    // dereferenced in the lookup.
    if (!recceId) {
        call.error = kNoRecceId;
    } else if (!list) {
        call.error = QStringLiteral("Error: %1 must be a non-empty list.").arg(listKey);
    } else if (!co_await findRecce(*recceId)) {
        call.error = notFound(*recceId);
    } else {
        call.recceId = *recceId;
        call.list = *list;
    }
    co_return call;
}

// Fetches the pool and the folders, then hands the filtering to searchAnswer, which does no
// fetching of its own. A missing query or folder becomes empty text, and empty text means no
// filter.
QCoro::Task<QString> RecceToolExecutor::searchLocations(std::optional<QString> query,
                                                        std::optional<QString> folder) {
    const std::optional<QString> team = teamId();
    if (!team) co_return kNoTeam;
    LocationService locations(backend::requireClient(client_));
    LocationFetchOptions scoped;
    scoped.projectScoped = true;
    const QList<Location> all = co_await locations.fetchAll(team, scoped);
    const QJsonArray folders = co_await locations.fetchFolders(team);
    co_return searchAnswer(all, folders, query.value_or(QString()), folder.value_or(QString()));
}

// Both filters must hold when both are given. They are case-insensitive substring tests, so folder
// "har" finds "Harbour". With neither given, the first locations of the pool are returned up to
// the cap.
QString RecceToolExecutor::searchAnswer(const QList<Location> &all, const QJsonArray &folders,
                                        const QString &query, const QString &folder) {
    QHash<QString, QString> folderNames;
    for (const QJsonValue &f : folders) {
        const QJsonObject row = f.toObject();
        folderNames.insert(row.value(u"id").toString(), row.value(u"nev").toString());
    }
    auto fnameOf = [&](const std::optional<QString> &id) {
        // A location without a folder, or with a folder id that is not in the list, gets an empty
        // name. A folder filter then leaves it out, since empty text contains no filter text.
        return id ? folderNames.value(*id) : QString();
    };

    const QString q = query.trimmed().toLower();
    const QString f = folder.trimmed().toLower();
    QStringList matches;
    for (const Location &l : all) {
        // Caps the answer at 60 matches. The test stands before the filters and counts matches
        // rather than locations looked at, so the scan goes on through the pool until 60 have
        // passed.
        if (matches.size() == 60) break;
        const QString folderName = fnameOf(l.folder_id);
        if (!f.isEmpty() && !folderName.toLower().contains(f)) continue;
        if (!q.isEmpty()) {
            // The fields are joined into one lower-case line and searched for the query as a
            // single run of characters. The words of a query are not looked for separately: "old
            // mill" matches "Old Mill Yard" but not "mill, old".
            const QString joined =
                QStringList{l.kodnev.value_or(QString()), l.set_nev.value_or(QString()),
                            l.nev.value_or(QString()), l.jelleg.value_or(QString()),
                            l.hely.value_or(QString()), folderName}
                    .join(QLatin1Char(' '))
                    .toLower();
            if (!joined.contains(q)) continue;
        }
        matches.append(ToolAnswer()
                           .add(QStringLiteral("location_id"), l.id)
                           .add(QStringLiteral("name"), l.displayNev())
                           .add(QStringLiteral("style"), l.jelleg.value_or(QString()))
                           .add(QStringLiteral("area"), l.hely.value_or(QString()))
                           .add(QStringLiteral("folder"), folderName)
                           .add(QStringLiteral("set"), l.set_nev.value_or(QString()))
                           .text());
    }
    if (!matches.isEmpty()) return ToolAnswer::list(matches);
    // With no match, the answer lists the existing folder names so that the next call can use one
    // of them. If there are no folders either, there is nothing to suggest and the short answer is
    // given.
    if (folders.isEmpty()) return QStringLiteral("No matching locations.");
    QStringList names;
    for (const QJsonValue &row : folders) {
        const QJsonValue nev = row.toObject().value(u"nev");
        if (nev.isString()) names.append(nev.toString());
    }
    return QStringLiteral("No matching locations. Available folders: ") +
           names.join(QStringLiteral(", ")) +
           QStringLiteral(". Try search_locations again with one of these folder names.");
}

QCoro::Task<QString> RecceToolExecutor::listFolders() {
    const std::optional<QString> team = teamId();
    if (!team) co_return kNoTeam;
    LocationService locations(backend::requireClient(client_));
    const QJsonArray folders = co_await locations.fetchFolders(team);
    // An empty folder list ends the tool here, which saves reading the whole pool only to count
    // nothing.
    if (folders.isEmpty()) co_return QStringLiteral("No folders yet.");
    const QList<Location> all = co_await locations.fetchAll(team);
    co_return foldersAnswer(folders, all);
}

QString RecceToolExecutor::foldersAnswer(const QJsonArray &folders, const QList<Location> &all) {
    // Counts locations by folder id in one pass, then looks each folder up. A folder with no
    // locations is still listed, as value() gives 0 for an id that was never counted; locations
    // without a folder add to no count.
    QHash<QString, int> counts;
    for (const Location &l : all)
        if (l.folder_id) ++counts[*l.folder_id];
    QStringList out;
    for (const QJsonValue &f : folders) {
        const QJsonObject row = f.toObject();
        out.append(ToolAnswer()
                       .add(QStringLiteral("folder"), row.value(u"nev").toString())
                       .add(QStringLiteral("count"), counts.value(row.value(u"id").toString()))
                       .text());
    }
    return ToolAnswer::list(out);
}

QCoro::Task<QString> RecceToolExecutor::listRecces() {
    const std::optional<QString> team = teamId();
    if (!team) co_return kNoTeam;
    RecceService recces(backend::requireClient(client_));
    const QList<Recce> list = co_await recces.fetchRecces(*team);
    if (list.isEmpty()) co_return QStringLiteral("No recces yet.");
    QStringList out;
    // A recce without a date is listed with a null date rather than left out, and the recce_id
    // given here is what the other recce tools expect.
    for (const Recce &r : list)
        out.append(ToolAnswer()
                       .add(QStringLiteral("recce_id"), r.id)
                       .add(QStringLiteral("name"), r.nev)
                       .add(QStringLiteral("date"), r.datum ? QJsonValue(RecceService::dateKey(*r.datum))
                                                            : QJsonValue())
                       .text());
    co_return ToolAnswer::list(out);
}

QCoro::Task<QString> RecceToolExecutor::createRecce(QJsonObject input) {
    const std::optional<QString> team = teamId();
    if (!team) co_return kNoTeam;
    // The name is trimmed before the test, so a name of spaces alone is refused like a missing
    // one.
    const QString name = trimmedText(input, QStringLiteral("name")).value_or(QString());
    if (name.isEmpty()) co_return QStringLiteral("Error: name is required.");
    const std::optional<QString> dateText = trimmedText(input, QStringLiteral("date"));
    // A date that is absent, empty or unreadable leaves the recce undated; it does not stop the
    // creation.
    const std::optional<QDate> date =
        dateText && !dateText->isEmpty() ? isoDate(*dateText) : std::nullopt;
    std::optional<QString> projectName, company;
    // The new recce takes its project name and company from the project currently selected, if
    // there is one. An empty project name is left unset instead of being stored as empty text.
    if (const std::optional<Project> &p = currentProject().value()) {
        if (!p->nev.isEmpty()) projectName = p->nev;
        company = p->cegnev;
    }
    RecceService recces(backend::requireClient(client_));
    const qint64 id = co_await recces.createRecce(*team, name, date, projectName, company);
    // Reached only when the creation succeeded, since a throw from createRecce leaves the method
    // first.
    notifyRecceChanged();
    co_return ToolAnswer()
        .add(QStringLiteral("recce_id"), id)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("created"), true)
        .text();
}

// Adds the stops one after another, each written on its own and not as one transaction. Whatever
// was written before a failure therefore stays, and the notifications below have to allow for a
// partly added list.
QCoro::Task<QString> RecceToolExecutor::addStops(QJsonObject input) {
    const StopsCall call = co_await stopsCall(input, QStringLiteral("stops"));
    if (!call.error.isEmpty()) co_return call.error;
    const qint64 recceId = call.recceId;
    const QJsonArray stops = call.list;

    backend::BackendClient &client = backend::requireClient(client_);
    // The team's locations are read once and keyed by id, so a list of many stops needs no read
    // per stop. Without a team the pool stays empty and the stops are built from the given texts.
    QHash<qint64, Location> pool;
    if (const std::optional<QString> team = teamId()) {
        LocationService locations(client);
        const QList<Location> all = co_await locations.fetchAll(team);
        for (const Location &l : all) pool.insert(l.id, l);
    }
    RecceService recces(client);
    const QList<RecceStop> existing = co_await recces.fetchStops(recceId);
    // New stops go after the highest position in use, not after the number of stops, because
    // positions may have gaps. With positions 0, 1 and 7 the first new stop gets 8; with no stops
    // it gets 1.
    int order = 0;
    for (const RecceStop &s : existing) order = std::max(order, s.sorrend);

    int added = 0;
    for (const QJsonValue &v : stops) {
        if (!v.isObject()) continue;
        const QJsonObject stop = v.toObject();
        const std::optional<qint64> locationId = asInt(stop.value(u"location_id"));
        const std::optional<QString> name = optionalText(stop, QStringLiteral("name"));
        // Only free-text stops are checked for these words. A stop that names a location_id passes
        // even if its name contains "pickup".
        if (!locationId && name) {
            const QString lower = name->toLower();
            for (const char *word : {"pickup", "pick up", "dropoff", "drop off"})
                if (lower.contains(QLatin1String(word)))
                    // The stops added before it stay; the recce editor hears of them with the
                    // next change.
                    co_return QStringLiteral(
                        "Error: do NOT create stops for the pickup/dropoff point. Use the "
                        "set_pickup_dropoff tool instead — the plan shows the pickup at the "
                        "start and the dropoff at the end of EVERY day automatically.");
        }
        // The pointer refers to an entry of the local pool. It stays valid through the awaits
        // below because nothing is inserted into or removed from the pool after it was filled.
        const Location *location =
            locationId && pool.contains(*locationId) ? &pool[*locationId] : nullptr;

        AddStopOptions options;
        options.locationId = locationId;
        options.megnevezes = location ? location->displayNev() : name.value_or(QString()).trimmed();
        // The pool's data wins over the given text: first the exact address, then the area, and
        // only then the address argument. With an exact address on record, an address in the item
        // is ignored.
        if (location && !blank(location->pontos_cim))
            options.cim = location->pontos_cim->trimmed();
        else if (location && location->hely)
            options.cim = location->hely->trimmed();
        else
            options.cim = trimmedText(stop, QStringLiteral("address"));
        // The same precedence for the scene: the location's set name if it has one, otherwise the
        // scene argument.
        if (location && !blank(location->set_nev))
            options.jelenet = location->set_nev->trimmed();
        else
            options.jelenet = trimmedText(stop, QStringLiteral("scene"));
        options.ido = trimmedText(stop, QStringLiteral("time"));
        // Days start at 1. A missing day, 0 and -3 all become 1, while 4 stays 4.
        options.nap = int(std::max<qint64>(1, asInt(stop.value(u"day")).value_or(1)));
        try {
            co_await recces.addStop(recceId, ++order, options);
        } catch (...) {
            // A failure part way still announces the stops already stored, so listeners do not
            // miss them, and then passes the exception on unchanged.
            if (added > 0) notifyRecceChanged();
            throw;
        }
        ++added;
    }
    if (added > 0) notifyRecceChanged();
    co_return ToolAnswer()
        .add(QStringLiteral("recce_id"), recceId)
        .add(QStringLiteral("added"), added)
        .text();
}

// Builds one complete order of the recce's stops and writes only the positions that differ. The
// list may be partial: naming one stop moves it to the front and the others follow as they were.
QCoro::Task<QString> RecceToolExecutor::reorderStops(QJsonObject input) {
    const StopsCall call = co_await stopsCall(input, QStringLiteral("stop_ids"));
    if (!call.error.isEmpty()) co_return call.error;
    const qint64 recceId = call.recceId;
    const QJsonArray given = call.list;

    RecceService recces(backend::requireClient(client_));
    const QList<RecceStop> stops = co_await recces.fetchStops(recceId);
    // Serves two purposes: it tells which ids belong to this recce, and it holds the stored
    // positions that the write loop compares with.
    QHash<qint64, int> sorrendOf;
    for (const RecceStop &s : stops) sorrendOf.insert(s.id, s.sorrend);
    // The given stops of this recce first (another recce's ids are left out), then the rest in
    // their present order.
    QList<qint64> order;
    QSet<qint64> named;
    for (const QJsonValue &v : given) {
        const std::optional<qint64> id = asInt(v);
        if (!id || !sorrendOf.contains(*id)) continue;
        order.append(*id);
        named.insert(*id);
    }
    for (const RecceStop &s : stops)
        if (!named.contains(s.id)) order.append(s.id);

    WriteTally tally;
    for (qsizetype i = 0; i < order.size(); ++i) {
        // A stop already in its place costs no write. With A, B, C at 0, 1, 2 and only B given,
        // the order becomes B, A, C: B and A are written and C is skipped.
        if (sorrendOf.value(order[i]) == int(i)) continue;
        try {
            co_await recces.updateOrder(order[i], int(i));
            ++tally.written;
        } catch (const std::exception &e) {
            // A failed write is recorded against its stop and the loop goes on, so the answer can
            // report both what was written and what was not.
            tally.fail(order[i], e);
        }
    }
    tally.notify();
    ToolAnswer answer;
    answer.add(QStringLiteral("recce_id"), recceId)
        .add(QStringLiteral("reordered"), order.size())
        .add(QStringLiteral("note"), kTimesNote);
    tally.addTo(answer);
    co_return answer.text();
}

// The update call takes the whole header, so the recce is read first and its present values are
// sent back along with the changed ones. Leaving a field out of that call would not express
// "unchanged".
QCoro::Task<QString> RecceToolExecutor::setPickupDropoff(QJsonObject input) {
    const std::optional<qint64> recceId = asInt(input.value(u"recce_id"));
    if (!recceId) co_return kNoRecceId;
    const std::optional<Recce> found = co_await findRecce(*recceId);
    if (!found) co_return notFound(*recceId);
    const Recce &r = *found;
    const std::optional<QString> pickup = trimmedText(input, QStringLiteral("pickup"));
    const std::optional<QString> pickupTime = trimmedText(input, QStringLiteral("pickup_time"));
    const std::optional<QString> dropoff = trimmedText(input, QStringLiteral("dropoff"));
    // A missing or empty argument keeps the stored value, so a call that gives only the pickup
    // leaves the dropoff and the time alone.
    auto kept = [](const std::optional<QString> &given, const std::optional<QString> &stored) {
        return given && !given->isEmpty() ? given : stored;
    };
    RecceService recces(backend::requireClient(client_));
    // The header as it is but for the three; the contacts, day weather, day list and per-day
    // points are not sent and stay.
    co_await recces.updateRecce(r.id, r.nev, r.datum, r.datumVege, r.projektNev, r.cegNev,
                                r.idojaras, r.kontaktok, kept(pickup, r.pickup),
                                kept(dropoff, r.dropoff), kept(pickupTime, r.pickupIdo),
                                r.dropoffIdo);
    notifyRecceChanged();
    co_return ToolAnswer()
        .add(QStringLiteral("recce_id"), *recceId)
        .add(QStringLiteral("pickup"), orNull(pickup ? pickup : r.pickup))
        .add(QStringLiteral("pickup_time"), orNull(pickupTime ? pickupTime : r.pickupIdo))
        .add(QStringLiteral("dropoff"), orNull(dropoff ? dropoff : r.dropoff))
        .add(QStringLiteral("note"),
             QStringLiteral("Pickup/dropoff are shown automatically at the start/end of every day."))
        .text();
}

// Supplies the stop ids that reorderStops and setStopDays take. The recce is looked up first so
// that an unknown id is told apart from a recce that has no stops.
QCoro::Task<QString> RecceToolExecutor::listStops(QJsonObject input) {
    const std::optional<qint64> recceId = asInt(input.value(u"recce_id"));
    if (!recceId) co_return kNoRecceId;
    if (!co_await findRecce(*recceId)) co_return notFound(*recceId);
    RecceService recces(backend::requireClient(client_));
    const QList<RecceStop> stops = co_await recces.fetchStops(*recceId);
    if (stops.isEmpty()) co_return QStringLiteral("No stops yet.");
    QStringList out;
    for (const RecceStop &s : stops)
        out.append(ToolAnswer()
                       .add(QStringLiteral("stop_id"), s.id)
                       .add(QStringLiteral("name"), s.megnevezes)
                       .add(QStringLiteral("day"), s.nap)
                       .add(QStringLiteral("time"), s.ido.value_or(QString()))
                       .text());
    co_return ToolAnswer::list(out);
}

// Changes only the day of the named stops; their positions are left as they are. Entries are
// handled independently, so a bad or failing one does not hold up the others.
QCoro::Task<QString> RecceToolExecutor::setStopDays(QJsonObject input) {
    const StopsCall call = co_await stopsCall(input, QStringLiteral("assignments"));
    if (!call.error.isEmpty()) co_return call.error;
    const qint64 recceId = call.recceId;
    const QJsonArray assignments = call.list;

    RecceService recces(backend::requireClient(client_));
    const QList<RecceStop> stops = co_await recces.fetchStops(recceId);
    // The ids of this recce's own stops. Without this check an id from another recce would be
    // moved by a call that names this one.
    QSet<qint64> own;
    for (const RecceStop &s : stops) own.insert(s.id);
    WriteTally tally;
    QJsonArray unknown;
    for (const QJsonValue &v : assignments) {
        if (!v.isObject()) continue;
        const std::optional<qint64> stopId = asInt(v.toObject().value(u"stop_id"));
        const std::optional<qint64> day = asInt(v.toObject().value(u"day"));
        // An entry that lacks a stop_id or a day is passed over without a mention; only
        // well-formed ids that are foreign to the recce go into the not_in_recce list.
        if (!stopId || !day) continue;
        if (!own.contains(*stopId)) {
            unknown.append(*stopId);
            continue;
        }
        try {
            // Day 0 or a negative day is stored as day 1, the same lower bound that addStops
            // applies.
            co_await recces.setStopDay(*stopId, int(std::max<qint64>(1, *day)));
            ++tally.written;
        } catch (const std::exception &e) {
            tally.fail(*stopId, e);
        }
    }
    tally.notify();
    ToolAnswer answer;
    answer.add(QStringLiteral("moved"), tally.written);
    if (!unknown.isEmpty()) answer.add(QStringLiteral("not_in_recce"), unknown);
    tally.addTo(answer);
    co_return answer.text();
}

// Creates the to-dos one by one and tries to match assignee names to team members. A name that
// cannot be matched does not block its to-do: it is created unassigned and the name is reported
// back.
QCoro::Task<QString> RecceToolExecutor::addTodos(QJsonObject input) {
    const std::optional<QString> team = teamId();
    if (!team) co_return kNoTeam;
    const std::optional<QJsonArray> items = nonEmptyList(input, QStringLiteral("items"));
    if (!items) co_return QStringLiteral("Error: items must be a non-empty list.");

    TodoService todos(backend::requireClient(client_));
    QList<TeamPerson> people;
    try {
        people = co_await todos.teamPeople(*team);
    } catch (const std::exception &) {
        // The member list is needed only for assigning. If it cannot be read, the to-dos are still
        // created, and each assignee name given ends up among the unmatched.
        people.clear();
    }
    // The member of that full name; else the one member whose name holds the text (or is held
    // in it): a text that fits two names assigns nobody.
    auto resolve = [&people](const QString &name) -> std::optional<QString> {
        const QString t = name.trimmed().toLower();
        if (t.isEmpty()) return std::nullopt;
        // The exact pass has to finish before the looser one starts. Otherwise a full name that is
        // also part of a longer one would count as ambiguous.
        for (const TeamPerson &p : people)
            if (p.nev.toLower() == t) return p.userId;
        std::optional<QString> only;
        for (const TeamPerson &p : people) {
            const QString full = p.nev.toLower();
            if (!full.contains(t) && !t.contains(full)) continue;
            // A second fit ends the search with no result. If the text is "kim" and two members'
            // names contain it, the to-do stays unassigned instead of going to whichever comes
            // first.
            if (only) return std::nullopt;
            only = p.userId;
        }
        return only;
    };

    int added = 0;
    QStringList unmatched;
    for (const QJsonValue &v : *items) {
        if (!v.isObject()) continue;
        const QJsonObject item = v.toObject();
        const QString title = trimmedText(item, QStringLiteral("title")).value_or(QString());
        if (title.isEmpty()) continue;
        TodoDraft draft;
        const QString assignee = trimmedText(item, QStringLiteral("assignee_name")).value_or(QString());
        draft.assignedTo = resolve(assignee);
        // Each unmatched spelling is reported once, however many items use it. An item without an
        // assignee is simply unassigned and is not reported.
        if (!assignee.isEmpty() && !draft.assignedTo && !unmatched.contains(assignee))
            unmatched.append(assignee);
        const QJsonValue date = item.value(u"date");
        // The value is turned into text before parsing. An unreadable date leaves the to-do
        // undated, and the item is still created.
        if (!date.isUndefined() && !date.isNull()) draft.datum = isoDate(textForm(date).trimmed());
        draft.ido = trimmedText(item, QStringLiteral("time"));
        draft.kontakt = trimmedText(item, QStringLiteral("contact"));
        draft.leiras = trimmedText(item, QStringLiteral("notes"));
        co_await todos.create(title, *team, draft);
        ++added;
    }
    // The member names go back with the answer so that an unmatched name can be corrected from
    // them. The list is empty when the members could not be read.
    QJsonArray members;
    for (const TeamPerson &p : people) members.append(p.nev);
    ToolAnswer answer;
    answer.add(QStringLiteral("added"), added);
    if (!unmatched.isEmpty())
        answer.add(QStringLiteral("unmatched_assignees"), QJsonArray::fromStringList(unmatched));
    answer.add(QStringLiteral("team_members"), members);
    co_return answer.text();
}
