/*
 * Manages budget documents, closed versions and parked working copies, which share one backend
 * table and are told apart by the status column. The rows of a draft live in the module's own
 * tables and point to it through draft_id, while closed and parked rows carry theirs as a JSON
 * snapshot. snapshot() turns table rows into that JSON for closing and parking;
 * copyRowsFromSnapshot() and loadIntoDraft() turn it back into rows under new ids. Closing a
 * document, loading and adopting first try a backend procedure and go step by step when the
 * backend does not have it. Team and project come from the session state, not from the callers.
 */
#include "services/budget/budget_version_service.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <exception>
#include <utility>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/budget/budget_version_viewer.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

const QString kTable = QStringLiteral("budget_versions");

// Adds no condition when no project is selected, so the query is then not limited by project at
// all.
void projectFilter(backend::Query &query) {
    if (const auto project = currentProjectId()) query.eq(QStringLiteral("project_id"), *project);
}

// Null and absent values become an empty text, and a number goes through QVariant, so 3 gives "3".
// Callers that must tell "no value" from "empty" use optText instead.
QString textOf(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return QString();
    if (v.isString()) return v.toString();
    return v.toVariant().toString();
}

// Keeps null apart from empty: null or absent gives none, while "" gives a value that holds an
// empty text.
std::optional<QString> optText(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    return textOf(v);
}

// Trimmed, none when absent or blank.
std::optional<QString> trimmedOrNone(const std::optional<QString> &v) {
    if (!v) return std::nullopt;
    const QString t = v->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// Writes an explicit null instead of leaving the key out, so that an update clears the column
// rather than keeping its old value.
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Tries the text as it is first and shortens the fraction only when that fails. Anything that is
// not a text, or still cannot be parsed, gives none, so callers can fall back to another column.
std::optional<QDateTime> isoTime(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    QString text = v.toString().trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) {
        // The backend writes microseconds; three digits are enough here.
        static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
        // "10:20:30.123456+00:00" becomes "10:20:30.123+00:00": the first three digits stay, the
        // rest go, and the offset is untouched. A fraction of three digits or fewer does not
        // match.
        text.replace(fraction, QStringLiteral("\\1"));
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (!t.isValid()) return std::nullopt;
    return t;
}

// A table this backend does not have (a module whose tables are not deployed yet).
bool isMissingTable(const backend::QueryError &e) {
    // The first code is PostgREST's for a table that is not in its schema cache, the second
    // PostgreSQL's own for an undefined table.
    return e.code() == QLatin1String("PGRST205") || e.code() == QLatin1String("42P01");
}

// The two keys differ when there is no value: team_id is written as null, project_id is left out
// of the row.
void putTeam(QJsonObject &row) {
    const std::optional<QString> team = currentTeamId();
    row.insert(QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue(QJsonValue::Null));
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
}

// The first failure of write steps that all run even when one fails; it is raised once the last
// step was tried, so that a partial copy or load is never reported as done.
class FirstFailure {
public:
    // Keeps the exception being handled unless an earlier one is kept already.
    void keep() {
        // Has to be called inside a catch block; outside one, current_exception() is null and
        // nothing would be kept.
        if (!first_) first_ = std::current_exception();
    }
    void rethrowIfAny() const {
        if (first_) std::rethrow_exception(first_);
    }

private:
    // Null until a step has failed, which is how both methods tell whether there is anything to
    // raise.
    std::exception_ptr first_;
};

// Inserts the rows into the table in one request (none: no request); a failure is kept.
QCoro::Task<> insertKeeping(backend::BackendClient &c, QString table, QJsonArray rows,
                            FirstFailure &failures) {
    if (rows.isEmpty()) co_return;
    // The collector is held by reference while the request is suspended, so a caller must await
    // this task before its FirstFailure goes out of scope.
    try {
        backend::Query insert = c.from(table);
        insert.insert(rows);
        co_await insert.execute();
    } catch (...) {
        failures.keep();
    }
}

// Writes a security snapshot's rows into a document: each place on its own, to learn the id the
// backend gives it in place of its old "id"; then the lines moved onto their places' new ids (a
// line whose place was not written is left out); then the parameters and the fees. Every step
// runs; failures are kept.
QCoro::Task<> insertSecurityRows(backend::BackendClient &c, QJsonArray places, QJsonArray lines,
                                 QJsonArray params, QJsonArray fees, FirstFailure &failures) {
    // Maps the id a place had in the snapshot to the id its new row got. A place that failed to
    // insert has no entry, and the lines below rely on that.
    QHash<qint64, qint64> newIds;
    for (const QJsonValue &v : places) {
        QJsonObject row = v.toObject();
        // take() both removes the id, so that the backend assigns a fresh one, and keeps it as the
        // key for the map.
        const QJsonValue oldId = row.take(QStringLiteral("id"));
        try {
            backend::Query insert = c.from(QStringLiteral("security_locations"));
            // The inserted row is asked to return its id. With one place per request, the returned
            // id belongs to the old id in hand without relying on the order of a bulk answer.
            insert.insert(row).select(QStringLiteral("id"));
            const QJsonObject created = co_await insert.single();
            if (oldId.isDouble())
                newIds.insert(oldId.toInteger(), created.value(QStringLiteral("id")).toInteger());
        } catch (...) {
            // The loop goes on to the next place; the lines of this one are dropped further down
            // because its old id never reached the map.
            failures.keep();
        }
    }
    QJsonArray moved;
    // Suppose place 7 was written as 41 and place 8 failed. A line with sec_location_id 7 is moved
    // to 41, a line with 8 is left out, and a line whose sec_location_id is null passes through
    // unchanged.
    for (const QJsonValue &v : lines) {
        QJsonObject line = v.toObject();
        const QJsonValue loc = line.value(QStringLiteral("sec_location_id"));
        if (loc.isDouble()) {
            if (!newIds.contains(loc.toInteger())) continue;  // its place was not written
            line.insert(QStringLiteral("sec_location_id"), newIds.value(loc.toInteger()));
        }
        moved.append(line);
    }
    QCoro::Task<> writeLines = insertKeeping(c, QStringLiteral("security_lines"), moved, failures);
    co_await std::move(writeLines);
    QCoro::Task<> writeParams = insertKeeping(c, QStringLiteral("security_params"), params, failures);
    co_await std::move(writeParams);
    QCoro::Task<> writeFees = insertKeeping(c, QStringLiteral("security_fees"), fees, failures);
    co_await std::move(writeFees);
}

}  // namespace

BudgetVersionService::BudgetVersionService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &BudgetVersionService::client() const {
    return backend::requireClient(client_);
}

// Lists the tables whose rows carry draft_id for the module, in the order in which they are read
// and written. security_lines is not among them because its rows reach a document through their
// place, so every user of the "secu" tables has to treat the lines separately. Another key, "all"
// included, gives an empty list, which makes the loops over it do nothing.
QStringList BudgetVersionService::moduleTables(const QString &module) {
    if (module == QLatin1String("loc")) return {QStringLiteral("budget_items")};
    if (module == QLatin1String("secu"))
        return {QStringLiteral("security_params"), QStringLiteral("security_locations"),
                QStringLiteral("security_fees")};
    if (module == QLatin1String("team"))
        return {QStringLiteral("budget_team"), QStringLiteral("budget_phases")};
    if (module == QLatin1String("top")) return {QStringLiteral("budget_extras")};
    return {};
}

// Decides whether renameFoToNext may overwrite a name. A blank name, the fixed default names and
// plain version labels count as automatic; "V3" and "V12b" match, while "V3 final", "v3" and "V3B"
// do not and are kept as the user's own.
bool BudgetVersionService::isAutomaticName(const QString &nev) {
    const QString n = nev.trimmed();
    if (n.isEmpty() || n == QLatin1String("Main budget") || n == QStringLiteral("Fő budget") ||
        n == QLatin1String("V$kov"))
        return true;
    static const QRegularExpression label(QStringLiteral("^V\\d+[a-z]?$"));
    return label.match(n).hasMatch();
}

// For 5 March the name ends in "03.05.", after the translated words for a new budget.
QString BudgetVersionService::newDocName(const QDate &today) {
    return kestrova::tr(QStringLiteral("Új budget")) + QLatin1Char(' ') +
           today.toString(QStringLiteral("MM.dd.")) ;
}

// Takes the highest number among closed versions and adds one. Versions of the whole budget count
// too, so with a closed "loc" V3 and an "all" V5 the next "loc" number is 6. Without a closed
// version the result is 1.
QCoro::Task<int> BudgetVersionService::nextMajor(QString module) {
    backend::Query query = client().from(kTable);
    query.select(QStringLiteral("version_major"))
        .eq(QStringLiteral("status"), QStringLiteral("closed"))
        .inFilter(QStringLiteral("module"), QJsonArray{module, QStringLiteral("all")});
    projectFilter(query);
    // Sorting nulls last keeps a version without a number from hiding the highest one, since a
    // single row is fetched.
    query.order(QStringLiteral("version_major"), backend::Order::Descending, backend::Nulls::Last)
        .limit(1);
    const QJsonArray rows = co_await query.rows();
    if (rows.isEmpty()) co_return 1;
    co_return int(rows.first().toObject().value(QStringLiteral("version_major")).toInteger(0)) + 1;
}

// Builds the label from the number and the suffix, not from the stored name: 3 and "a" give "V3a".
// No id, no such row and a failed request all give none, so a missing label never stops a listing;
// createDoc then uses the dated name.
QCoro::Task<std::optional<QString>> BudgetVersionService::labelOf(std::optional<qint64> id) {
    if (!id) co_return std::nullopt;
    try {
        backend::Query query = client().from(kTable);
        query.select(QStringLiteral("version_major, version_suffix"))
            .eq(QStringLiteral("id"), *id)
            .limit(1);
        const QJsonArray rows = co_await query.rows();
        if (rows.isEmpty()) co_return std::nullopt;
        const QJsonObject row = rows.first().toObject();
        co_return QStringLiteral("V") +
            QString::number(row.value(QStringLiteral("version_major")).toInteger(0)) +
            textOf(row.value(QStringLiteral("version_suffix")));
    } catch (...) {
        co_return std::nullopt;
    }
}

// Keeps the automatic name of the draft marked fo in step with the next free number: once V4 is
// closed, "V4" turns into "V5". A name the user chose is left alone. Errors are swallowed because
// listDocs and closeDraft call this on the side and must not fail over a name.
QCoro::Task<> BudgetVersionService::renameFoToNext(QString module) {
    try {
        backend::Query query = client().from(kTable);
        query.select(QStringLiteral("id, nev"))
            .eq(QStringLiteral("status"), QStringLiteral("draft"))
            .eq(QStringLiteral("module"), module)
            .eq(QStringLiteral("fo"), true);
        projectFilter(query);
        query.limit(1);
        const QJsonArray rows = co_await query.rows();
        if (rows.isEmpty()) co_return;
        const QJsonObject row = rows.first().toObject();
        const QString nev = textOf(row.value(QStringLiteral("nev"))).trimmed();
        if (!isAutomaticName(nev)) co_return;
        const QString target = QStringLiteral("V") + QString::number(co_await nextMajor(module));
        // Every listing comes through here, so an already correct name must not cause a write.
        if (nev == target) co_return;
        QJsonObject patch;
        patch.insert(QStringLiteral("nev"), target);
        backend::Query update = client().from(kTable);
        update.update(patch).eq(QStringLiteral("id"), row.value(QStringLiteral("id")));
        co_await update.execute();
    } catch (...) {
        // The automatic name waits for the next listing.
    }
}

QCoro::Task<QList<BudgetDoc>> BudgetVersionService::listDocs(QString module) {
    // Has to come before the query, so that the names read below already include the new one.
    co_await renameFoToNext(module);
    backend::Query query = client().from(kTable);
    query.select(QStringLiteral("id, nev, fo, nyitva, based_on_version_id"))
        .eq(QStringLiteral("status"), QStringLiteral("draft"))
        .eq(QStringLiteral("module"), module);
    projectFilter(query);
    query.order(QStringLiteral("id"));
    const QJsonArray rows = co_await query.rows();
    QList<BudgetDoc> docs;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        BudgetDoc d;
        d.id = row.value(QStringLiteral("id")).toInteger();
        d.nev = textOf(row.value(QStringLiteral("nev")));
        d.fo = row.value(QStringLiteral("fo")).toBool(false);
        const QJsonValue open = row.value(QStringLiteral("nyitva"));
        // A document counts as open unless the column holds an explicit false; null or a missing
        // value means open.
        d.nyitva = !(open.isBool() && !open.toBool());
        const QJsonValue based = row.value(QStringLiteral("based_on_version_id"));
        // Costs one more request for each document that is based on a version, awaited one after
        // the other.
        if (based.isDouble()) d.basedOnLabel = co_await labelOf(based.toInteger());
        docs.append(d);
    }
    // Puts the fo document first and the rest in order of creation by id: ids 4, 7 and 9 with 7
    // marked come out as 7, 4, 9.
    std::stable_sort(docs.begin(), docs.end(), [](const BudgetDoc &a, const BudgetDoc &b) {
        if (a.fo != b.fo) return a.fo;
        return a.id < b.id;
    });
    co_return docs;
}

// Inserts the document's row first, because the copied rows need its id for their draft_id. When
// the copy fails the document is not removed again; the BudgetCopyError carries its id, so the
// caller can still reach it.
QCoro::Task<qint64> BudgetVersionService::createDoc(QString module, std::optional<QString> nev,
                                                    std::optional<qint64> fromVersionId) {
    std::optional<QString> source;
    if (fromVersionId) source = co_await labelOf(fromVersionId);
    QString name;
    // A given name wins. Otherwise a copy of V3a is called "V3a" plus the translated word for
    // copy, and a document without a source, or whose source label could not be read, gets the
    // dated name.
    if (nev && !nev->trimmed().isEmpty())
        name = nev->trimmed();
    else if (!source)
        name = newDocName(QDate::currentDate());
    else
        name = *source + QLatin1Char(' ') + kestrova::tr(QStringLiteral("másolat"));
    QJsonObject row;
    putTeam(row);
    row.insert(QStringLiteral("nev"), name);
    row.insert(QStringLiteral("status"), QStringLiteral("draft"));
    row.insert(QStringLiteral("module"), module);
    // Takes no version number: nextMajor looks at closed rows only, so a document's 0 never plays
    // a part in the numbering.
    row.insert(QStringLiteral("version_major"), 0);
    row.insert(QStringLiteral("snapshot"), QJsonObject());
    row.insert(QStringLiteral("fo"), false);
    row.insert(QStringLiteral("nyitva"), true);
    if (fromVersionId) row.insert(QStringLiteral("based_on_version_id"), *fromVersionId);
    backend::Query insert = client().from(kTable);
    insert.insert(row).select(QStringLiteral("id"));
    const QJsonObject created = co_await insert.single();
    const qint64 id = created.value(QStringLiteral("id")).toInteger();
    if (fromVersionId) {
        // The document already exists at this point, so the failure is turned into text here and
        // raised again together with the new id, rather than passed on as an error that says
        // nothing of the document.
        std::optional<QString> failure;
        try {
            co_await copyRowsFromSnapshot(*fromVersionId, id, module);
        } catch (...) {
            failure = reportText(std::current_exception());
        }
        if (failure) throw BudgetCopyError(id, *failure);
    }
    co_return id;
}

// A blank name is stored as an empty text. isAutomaticName counts that as automatic, so the fo
// document gets its version label back at the next listing.
QCoro::Task<> BudgetVersionService::renameDoc(qint64 id, QString nev) {
    QJsonObject patch;
    patch.insert(QStringLiteral("nev"), nev.trimmed());
    backend::Query update = client().from(kTable);
    update.update(patch).eq(QStringLiteral("id"), id);
    co_await update.execute();
}

// Works in two writes: the mark is taken off every draft of the module, then set on the chosen
// one. In this order a failure in between leaves no marked document rather than two.
QCoro::Task<> BudgetVersionService::setFoDoc(QString module, qint64 id) {
    QJsonObject off;
    off.insert(QStringLiteral("fo"), false);
    backend::Query clear = client().from(kTable);
    clear.update(off)
        .eq(QStringLiteral("status"), QStringLiteral("draft"))
        .eq(QStringLiteral("module"), module);
    // Without the project condition the update would also take the mark off the documents of other
    // projects.
    projectFilter(clear);
    co_await clear.execute();
    QJsonObject on;
    on.insert(QStringLiteral("fo"), true);
    backend::Query set = client().from(kTable);
    set.update(on).eq(QStringLiteral("id"), id);
    co_await set.execute();
}

// Changes the flag alone. The document keeps its rows, and listDocs still returns it, with nyitva
// set to false.
QCoro::Task<> BudgetVersionService::setDocOpen(qint64 id, bool open) {
    QJsonObject patch;
    patch.insert(QStringLiteral("nyitva"), open);
    backend::Query update = client().from(kTable);
    update.update(patch).eq(QStringLiteral("id"), id);
    co_await update.execute();
}

// Deletes from the leaves up: security lines, then the rows of every module table, then the
// document itself. Failures of the early steps are swallowed, because a table may not exist on
// this backend; an error from the last delete reaches the caller.
QCoro::Task<> BudgetVersionService::deleteDoc(qint64 id) {
    backend::BackendClient &c = client();
    // The ids of the places must be read before the places are deleted below, since the lines
    // carry no draft_id and can be found only through them.
    try {
        backend::Query places = c.from(QStringLiteral("security_locations"));
        places.select(QStringLiteral("id")).eq(QStringLiteral("draft_id"), id);
        const QJsonArray rows = co_await places.rows();
        QJsonArray ids;
        for (const QJsonValue &v : rows) ids.append(v.toObject().value(QStringLiteral("id")));
        if (!ids.isEmpty()) {
            backend::Query lines = c.from(QStringLiteral("security_lines"));
            lines.deleteRows().inFilter(QStringLiteral("sec_location_id"), ids);
            co_await lines.execute();
        }
    } catch (...) {
    }
    // Names the tables of every module instead of asking moduleTables, because the method is given
    // just an id. Tables of other modules have no row with this draft_id, so their delete matches
    // nothing.
    const QStringList tables{QStringLiteral("budget_items"),   QStringLiteral("security_params"),
                             QStringLiteral("security_locations"), QStringLiteral("security_fees"),
                             QStringLiteral("budget_team"),    QStringLiteral("budget_phases"),
                             QStringLiteral("budget_extras")};
    for (const QString &table : tables) {
        try {
            backend::Query del = c.from(table);
            del.deleteRows().eq(QStringLiteral("draft_id"), id);
            co_await del.execute();
        } catch (...) {
        }
    }
    // The backend's references remove whatever is left of the document's rows with its row.
    backend::Query doc = c.from(kTable);
    doc.deleteRows().eq(QStringLiteral("id"), id);
    co_await doc.execute();
}

// Returns a draft of the module, creating one when there is none. It serves the calls that come
// without a document id. A new draft is numbered at once: with V4 as the highest closed version it
// is named "V5" and has version_major 5, unlike createDoc's documents, which start at 0.
QCoro::Task<BudgetVersion> BudgetVersionService::ensureDraft(QString module) {
    backend::BackendClient &c = client();
    backend::Query query = c.from(kTable);
    query.select(QStringLiteral("id, version_major, version_suffix, based_on_version_id"))
        .eq(QStringLiteral("status"), QStringLiteral("draft"))
        .eq(QStringLiteral("module"), module);
    projectFilter(query);
    query.limit(1);
    const QJsonArray rows = co_await query.rows();
    BudgetVersion v;
    if (!rows.isEmpty()) {
        const QJsonObject row = rows.first().toObject();
        v.id = row.value(QStringLiteral("id")).toInteger();
        const QJsonValue major = row.value(QStringLiteral("version_major"));
        // A draft whose number is null or not numeric is treated as version 1.
        v.versionMajor = major.isDouble() ? int(major.toInteger()) : 1;
        const QJsonValue suffix = row.value(QStringLiteral("version_suffix"));
        if (suffix.isString()) v.versionSuffix = suffix.toString();
        const QJsonValue based = row.value(QStringLiteral("based_on_version_id"));
        if (based.isDouble()) v.basedOnLabel = co_await labelOf(based.toInteger());
        co_return v;
    }
    const int n = co_await nextMajor(module);
    QJsonObject row;
    const std::optional<QString> team = currentTeamId();
    row.insert(QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue(QJsonValue::Null));
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), QStringLiteral("V") + QString::number(n));
    row.insert(QStringLiteral("status"), QStringLiteral("draft"));
    row.insert(QStringLiteral("module"), module);
    row.insert(QStringLiteral("version_major"), n);
    // fo and nyitva are not part of this row, so they take whatever the table's defaults are.
    row.insert(QStringLiteral("snapshot"), QJsonObject());
    backend::Query insert = c.from(kTable);
    insert.insert(row).select(QStringLiteral("id"));
    const QJsonObject created = co_await insert.single();
    v.id = created.value(QStringLiteral("id")).toInteger();
    v.versionMajor = n;
    co_return v;
}

// Hands the project's rows that belong to no document yet to the given draft and returns how many
// there were. None means that nothing can be said: no project is selected, or the procedure did
// not answer with a number.
QCoro::Task<std::optional<int>> BudgetVersionService::adoptRows(QString module, qint64 draft) {
    const std::optional<QString> project = currentProjectId();
    // The project is the only thing that limits which ownerless rows are claimed, so without one
    // nothing may be touched.
    if (!project) co_return std::nullopt;
    backend::BackendClient &c = client();
    try {
        QJsonObject args;
        args.insert(QStringLiteral("p_project"), *project);
        args.insert(QStringLiteral("p_module"), module);
        args.insert(QStringLiteral("p_draft"), draft);
        backend::Query call = c.rpc(QStringLiteral("budget_adopt_rows"), args);
        const QJsonValue n = co_await call.value();
        co_return n.isDouble() ? std::optional<int>(int(n.toInteger())) : std::nullopt;
    } catch (const backend::QueryError &e) {
        // Only a missing procedure leads on to the updates below; any other error goes to the
        // caller instead of being followed by a second attempt.
        if (!e.isMissingProcedure()) throw;
    }
    // A backend without the procedure: one filtered update per table of the module.
    int adopted = 0;
    QJsonObject patch;
    patch.insert(QStringLiteral("draft_id"), draft);
    for (const QString &table : moduleTables(module)) {
        backend::Query update = c.from(table);
        // The null condition on draft_id protects the rows that other documents already own. The
        // updated rows are asked to return their ids so that they can be counted. Security lines
        // need no update, as they follow their place.
        update.update(patch)
            .eq(QStringLiteral("project_id"), *project)
            .isFilter(QStringLiteral("draft_id"), QJsonValue::Null)
            .select(QStringLiteral("id"));
        adopted += int((co_await update.rows()).size());
    }
    co_return adopted;
}

// ---- Closed versions

QString BudgetVersionService::listCacheKey(const QString &module) {
    // Keeps the lists of different teams, projects and modules apart. Without a project, team "t1"
    // and module "loc" give "budgetver_t1_np_loc".
    return QStringLiteral("budgetver_") + currentTeamId().value_or(QString()) + QLatin1Char('_') +
           currentProjectId().value_or(QStringLiteral("np")) + QLatin1Char('_') + module;
}

// Serves fresh rows and cached ones alike, so each field has to cope with a missing or null value.
BudgetVersion BudgetVersionService::versionFromRow(const QJsonObject &row) {
    BudgetVersion v;
    v.id = row.value(QStringLiteral("id")).toInteger();
    v.nev = textOf(row.value(QStringLiteral("nev")));
    v.note = optText(row.value(QStringLiteral("note")));
    v.versionMajor = int(row.value(QStringLiteral("version_major")).toInteger(0));
    v.versionSuffix = optText(row.value(QStringLiteral("version_suffix")));
    v.createdAt = isoTime(row.value(QStringLiteral("closed_at")));
    // The date shown is the closing time; the creation time stands in when closed_at is missing or
    // cannot be parsed.
    if (!v.createdAt) v.createdAt = isoTime(row.value(QStringLiteral("created_at")));
    v.isAll = row.value(QStringLiteral("module")).toString() == QLatin1String("all");
    v.kikuldve = row.value(QStringLiteral("kikuldve")).toBool(false);
    const QJsonValue sent = row.value(QStringLiteral("kikuldott_verzio"));
    if (sent.isDouble()) v.kikuldottVerzio = int(sent.toInteger());
    v.customName = trimmedOrNone(optText(row.value(QStringLiteral("custom_name"))));
    v.stage = optText(row.value(QStringLiteral("stage")));
    const QString status = row.value(QStringLiteral("status")).toString();
    // Both parked states set isParked, and isParkedOld then marks the older shelf, so a
    // "parked_old" row has both flags.
    v.isParked = status == QLatin1String("parked") || status == QLatin1String("parked_old");
    v.isParkedOld = status == QLatin1String("parked_old");
    return v;
}

// Reads the closed versions from the backend and refreshes the cache with the raw rows. When that
// fails, the cached rows go through the same conversion. Without a cached list the original error
// is raised, so an empty result always comes from a successful read or from the cache.
QCoro::Task<QList<BudgetVersion>> BudgetVersionService::list(QString module) {
    const QString key = listCacheKey(module);
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and reading the cache has to be awaited.
    std::exception_ptr failure;
    try {
        backend::Query query = client().from(kTable);
        query
            .select(QStringLiteral("id, nev, note, version_major, version_suffix, status, module, "
                                   "kikuldve, kikuldott_verzio, custom_name, stage, created_at, "
                                   "closed_at"))
            .eq(QStringLiteral("team_id"), currentTeamId().value_or(QString()))
            .eq(QStringLiteral("status"), QStringLiteral("closed"))
            .inFilter(QStringLiteral("module"), QJsonArray{module, QStringLiteral("all")});
        projectFilter(query);
        query.order(QStringLiteral("version_major"), backend::Order::Descending,
                    backend::Nulls::Last);
        const QJsonArray rows = co_await query.rows();
        co_await LocalDataCache::instance().saveRaw(key, rows);
        QList<BudgetVersion> out;
        for (const QJsonValue &v : rows) out.append(versionFromRow(v.toObject()));
        co_return out;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<QJsonArray> cached = co_await LocalDataCache::instance().loadRaw(key);
    if (!cached) std::rethrow_exception(failure);
    QList<BudgetVersion> out;
    for (const QJsonValue &v : *cached)
        if (v.isObject()) out.append(versionFromRow(v.toObject()));
    co_return out;
}

// Counts sent versions apart from version_major: with 2 as the highest number sent so far the next
// is 3, whatever the version itself is called. Nothing sent yet gives 1.
QCoro::Task<int> BudgetVersionService::nextSentNumber(QString module) {
    backend::Query query = client().from(kTable);
    query.select(QStringLiteral("kikuldott_verzio"))
        .eq(QStringLiteral("kikuldve"), true)
        .inFilter(QStringLiteral("module"), QJsonArray{module, QStringLiteral("all")});
    projectFilter(query);
    query.order(QStringLiteral("kikuldott_verzio"), backend::Order::Descending, backend::Nulls::Last)
        .limit(1);
    const QJsonArray rows = co_await query.rows();
    if (rows.isEmpty()) co_return 1;
    co_return int(rows.first().toObject().value(QStringLiteral("kikuldott_verzio")).toInteger(0)) + 1;
}

// Gathers whole rows into an object keyed by table name. With a draftId it takes that document's
// rows; without one, all rows of the current project whatever document they belong to. A table
// without rows still gets its key with an empty array. "loc" and "secu" add one more key each,
// below.
QCoro::Task<QJsonObject> BudgetVersionService::snapshot(QString module,
                                                        std::optional<qint64> draftId) {
    backend::BackendClient &c = client();
    const std::optional<QString> project = currentProjectId();
    QJsonObject out;
    for (const QString &table : moduleTables(module)) {
        QJsonArray rows;
        try {
            backend::Query query = c.from(table);
            query.select(QStringLiteral("*"));
            if (project) query.eq(QStringLiteral("project_id"), *project);
            if (draftId) query.eq(QStringLiteral("draft_id"), *draftId);
            query.order(QStringLiteral("id"));
            rows = co_await query.fetchAll();
        } catch (const backend::QueryError &e) {
            // A version without one of its tables would stay incomplete for ever; only a table
            // this backend does not have counts as empty.
            if (!isMissingTable(e)) throw;
        }
        out.insert(table, rows);
    }
    if (module == QLatin1String("loc")) {
        // The names of the lines' locations, so that a viewer shows one sheet per location as
        // the tab did, also for a location whose lines carry no sheet name.
        QJsonArray ids;
        QSet<qint64> seen;
        // Collects each location once and skips lines without one: location_id 5, 5, null and 8
        // ask for 5 and 8.
        for (const QJsonValue &v : out.value(QStringLiteral("budget_items")).toArray()) {
            const QJsonValue loc = v.toObject().value(QStringLiteral("location_id"));
            if (!loc.isDouble() || seen.contains(loc.toInteger())) continue;
            seen.insert(loc.toInteger());
            ids.append(loc.toInteger());
        }
        QJsonObject names;
        if (!ids.isEmpty()) {
            backend::Query query = c.from(QStringLiteral("locations"));
            query.select(QStringLiteral("id, nev")).inFilter(QStringLiteral("id"), ids);
            const QJsonArray rows = co_await query.fetchAll();
            for (const QJsonValue &v : rows) {
                const QJsonObject row = v.toObject();
                // JSON keys are texts, so the numeric id is written out, for example "5" for
                // location 5.
                names.insert(QString::number(row.value(QStringLiteral("id")).toInteger()),
                             row.value(QStringLiteral("nev")));
            }
        }
        // Written even when no line has a location, so for this module the key is always there. A
        // failed read of the names fails the whole snapshot.
        out.insert(QLatin1String(BudgetVersionViewer::kLocationNamesKey), names);
    }
    if (module == QLatin1String("secu")) {
        QJsonArray lines;
        try {
            backend::Query query = c.from(QStringLiteral("security_lines"));
            // The lines are filtered by the project and draft of their place. In PostgREST a
            // condition on a joined table drops the outer row only when the join is marked
            // "!inner"; without it, lines of other documents would come back with an empty place.
            // With nothing to filter by, the join is not needed.
            query.select(project || draftId
                             ? QStringLiteral("*, security_locations!inner(project_id, draft_id)")
                             : QStringLiteral("*"));
            if (project) query.eq(QStringLiteral("security_locations.project_id"), *project);
            if (draftId) query.eq(QStringLiteral("security_locations.draft_id"), *draftId);
            query.order(QStringLiteral("id"));
            const QJsonArray rows = co_await query.fetchAll();
            for (const QJsonValue &v : rows) {
                if (!v.isObject()) continue;
                QJsonObject line = v.toObject();
                // The joined place was needed for filtering only and is not part of the line, so
                // it must not end up in the stored snapshot.
                line.remove(QStringLiteral("security_locations"));
                lines.append(line);
            }
        } catch (const backend::QueryError &e) {
            if (!isMissingTable(e)) throw;
        }
        out.insert(QStringLiteral("security_lines"), lines);
    }
    co_return out;
}

// Closes in one of two ways. Without a draftId the module's draft row itself becomes the closed
// version and a draft for further work is looked up or created. With one, the document stays a
// draft and a new closed row is added beside it. In both cases the module's table rows stay where
// they are. The result is the label to show, which for a sent version is its sent number.
QCoro::Task<QString> BudgetVersionService::closeDraft(QString module,
                                                      std::optional<qint64> draftId,
                                                      std::optional<QJsonObject> extra,
                                                      std::optional<int> sentNumber,
                                                      BudgetCloseOptions options) {
    backend::BackendClient &c = client();
    const std::optional<QString> suffix = trimmedOrNone(options.suffix);
    const std::optional<QString> customName = trimmedOrNone(options.customName);
    // Fills the columns both ways of closing share. An absent note, suffix or custom name is
    // written as null and so clears an old value, while an absent stage is left out, and so is an
    // absent sent number.
    const auto closedFields = [&](QJsonObject &row, const QJsonObject &snap, int major,
                                  const QString &label) {
        row.insert(QStringLiteral("snapshot"), snap);
        row.insert(QStringLiteral("status"), QStringLiteral("closed"));
        row.insert(QStringLiteral("nev"), label);
        row.insert(QStringLiteral("note"), orNull(options.note));
        row.insert(QStringLiteral("version_major"), major);
        row.insert(QStringLiteral("version_suffix"), orNull(suffix));
        row.insert(QStringLiteral("custom_name"), orNull(customName));
        if (options.stage) row.insert(QStringLiteral("stage"), *options.stage);
        row.insert(QStringLiteral("kikuldve"), sentNumber.has_value());
        if (sentNumber) row.insert(QStringLiteral("kikuldott_verzio"), *sentNumber);
        // Who closed it is the backend's to set (the signed-in caller).
        row.insert(QStringLiteral("closed_at"),
                   QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    };
    // Adds the caller's extra keys to a copy of the snapshot; where a key exists in both, the
    // extra value replaces the snapshot's.
    const auto withExtra = [&extra](QJsonObject snap) {
        if (extra)
            for (auto it = extra->begin(); it != extra->end(); ++it) snap.insert(it.key(), it.value());
        return snap;
    };
    QString label;
    if (!draftId) {
        const BudgetVersion d = co_await ensureDraft(module);
        // The rows are read before anything is changed, so when this throws the draft is still an
        // ordinary draft.
        const QJsonObject snap = withExtra(co_await snapshot(module));
        // A number given by the caller wins over the draft's own: major 4 with suffix "b" gives
        // "V4b".
        const int major = options.major.value_or(d.versionMajor);
        label = QStringLiteral("V") + QString::number(major) + suffix.value_or(QString());
        QJsonObject patch;
        closedFields(patch, snap, major, label);
        backend::Query update = c.from(kTable);
        // Asking for the id back shows whether a row was really changed. An update that matches
        // nothing is no error by itself, so without the check below the version would be reported
        // as closed.
        update.update(patch).eq(QStringLiteral("id"), d.id).select(QStringLiteral("id"));
        const QJsonArray changed = co_await update.rows();
        if (changed.isEmpty())
            throw backend::BackendError(kestrova::tr(QStringLiteral("A verzió nem zárható le.")));
        try {
            // Must follow the update: the closed row no longer counts as a draft, and nextMajor
            // already sees its number. If V4 was just closed as the highest version and no other
            // draft is left, this creates V5, which is then linked to V4.
            const BudgetVersion next = co_await ensureDraft(module);
            QJsonObject link;
            link.insert(QStringLiteral("based_on_version_id"), d.id);
            backend::Query linkNext = c.from(kTable);
            linkNext.update(link).eq(QStringLiteral("id"), next.id);
            co_await linkNext.execute();
        } catch (...) {
            // The version is closed; the next draft waits for its link.
        }
    } else {
        const int major = options.major ? *options.major : co_await nextMajor(module);
        label = QStringLiteral("V") + QString::number(major) + suffix.value_or(QString());
        QJsonObject row;
        putTeam(row);
        row.insert(QStringLiteral("module"), module);
        closedFields(row, QJsonObject(), major, label);
        // closedFields has just put an empty snapshot here. It is taken out because the procedure
        // gathers the rows itself; the fallback below puts the real one in.
        row.remove(QStringLiteral("snapshot"));
        // Here the column holds the id of the document the version was made from. Further down the
        // document in turn gets the new version's id in the same column.
        row.insert(QStringLiteral("based_on_version_id"), *draftId);
        row.insert(QStringLiteral("fo"), false);
        row.insert(QStringLiteral("nyitva"), true);
        // The backend gathers the snapshot and stores the version in one call; one without that
        // procedure gets the rows read here and the version inserted with them.
        QJsonValue createdId;
        bool noProcedure = false;
        try {
            QJsonObject args;
            args.insert(QStringLiteral("p_module"), module);
            const std::optional<QString> project = currentProjectId();
            args.insert(QStringLiteral("p_project"), project ? QJsonValue(*project) : QJsonValue(QJsonValue::Null));
            args.insert(QStringLiteral("p_draft"), *draftId);
            args.insert(QStringLiteral("p_row"), row);
            args.insert(QStringLiteral("p_extra"), extra ? QJsonValue(*extra) : QJsonValue(QJsonValue::Null));
            backend::Query call = c.rpc(QStringLiteral("budget_close_document"), args);
            createdId = co_await call.value();
        } catch (const backend::QueryError &e) {
            // Any other error is passed on, since going on to the fallback after an unclear
            // failure could store the same version twice. The flag carries the decision out of the
            // handler, where co_await is not allowed.
            if (!e.isMissingProcedure()) throw;
            noProcedure = true;
        }
        if (noProcedure) {
            const QJsonObject snap = withExtra(co_await snapshot(module, draftId));
            row.insert(QStringLiteral("snapshot"), snap);
            backend::Query insert = c.from(kTable);
            insert.insert(row).select(QStringLiteral("id"));
            const QJsonObject created = co_await insert.single();
            createdId = created.value(QStringLiteral("id"));
        }
        // The version is stored by now, so a failure to note it on the document is ignored rather
        // than reported as a failed closing.
        try {
            QJsonObject link;
            link.insert(QStringLiteral("based_on_version_id"), createdId);
            backend::Query linkDoc = c.from(kTable);
            linkDoc.update(link).eq(QStringLiteral("id"), *draftId);
            co_await linkDoc.execute();
        } catch (...) {
        }
    }
    // Runs once the new version counts in nextMajor, so the fo document's automatic name moves on
    // to the following number.
    co_await renameFoToNext(module);
    // A version closed as V7 but sent as number 2 is reported as "V2", while its row keeps the
    // name "V7".
    if (sentNumber) co_return QStringLiteral("V") + QString::number(*sentNumber);
    co_return label;
}

// Rebuilds nev from the number and the suffix so that the three columns agree; the user's own name
// goes to custom_name. A blank suffix or custom name clears its column, whereas the note is stored
// as given. The condition on status keeps drafts and parked copies unchanged even when their id is
// passed.
QCoro::Task<> BudgetVersionService::rename(qint64 id, QString customName, int major,
                                           std::optional<QString> note, QString suffix) {
    const std::optional<QString> s = trimmedOrNone(suffix);
    QJsonObject patch;
    patch.insert(QStringLiteral("nev"),
                 QStringLiteral("V") + QString::number(major) + s.value_or(QString()));
    patch.insert(QStringLiteral("version_major"), major);
    patch.insert(QStringLiteral("version_suffix"), orNull(s));
    patch.insert(QStringLiteral("custom_name"), orNull(trimmedOrNone(customName)));
    patch.insert(QStringLiteral("note"), orNull(note));
    backend::Query update = client().from(kTable);
    update.update(patch)
        .eq(QStringLiteral("id"), id)
        .eq(QStringLiteral("status"), QStringLiteral("closed"));
    co_await update.execute();
}

// Removes closed and parked rows alike. The condition on status makes the id of a draft match
// nothing, so a document cannot lose its row here while its table rows remain.
QCoro::Task<> BudgetVersionService::deleteVersion(qint64 id) {
    // Documents go with their rows through deleteDoc.
    backend::Query del = client().from(kTable);
    del.deleteRows().eq(QStringLiteral("id"), id).neq(QStringLiteral("status"), QStringLiteral("draft"));
    co_await del.execute();
}

// Adds a snapshot's rows to a document and deletes nothing first, which suits the freshly created,
// empty document of createDoc. A step that fails does not stop the others; the first failure is
// raised at the end.
QCoro::Task<> BudgetVersionService::copyRowsFromSnapshot(qint64 sourceId, qint64 docId,
                                                         QString module) {
    backend::BackendClient &c = client();
    backend::Query read = c.from(kTable);
    read.select(QStringLiteral("snapshot")).eq(QStringLiteral("id"), sourceId);
    const QJsonObject source = co_await read.single();
    const QJsonObject snap = source.value(QStringLiteral("snapshot")).toObject();
    const std::optional<QString> project = currentProjectId();
    // Prepares a table's rows for a new document: the id and creation time go, so that the backend
    // sets them anew, joined objects go, and draft_id points to the new document. The current
    // project is filled in only where a row names none.
    const auto rowsOf = [&](const QString &table) {
        QJsonArray out;
        for (const QJsonValue &v : snap.value(table).toArray()) {
            if (!v.isObject()) continue;
            QJsonObject row = v.toObject();
            for (const char *k : {"id", "created_at", "locations", "security_locations"})
                row.remove(QLatin1String(k));
            row.insert(QStringLiteral("draft_id"), docId);
            const QJsonValue p = row.value(QStringLiteral("project_id"));
            if (project && (p.isUndefined() || p.isNull()))
                row.insert(QStringLiteral("project_id"), *project);
            out.append(row);
        }
        return out;
    };
    FirstFailure failures;
    if (module == QLatin1String("secu")) {
        // Built without rowsOf because the places have to keep their old id: insertSecurityRows
        // needs it to find the lines of each place.
        QJsonArray places;
        for (const QJsonValue &v : snap.value(QStringLiteral("security_locations")).toArray()) {
            if (!v.isObject()) continue;
            QJsonObject row = v.toObject();
            row.remove(QStringLiteral("created_at"));
            row.remove(QStringLiteral("locations"));
            row.insert(QStringLiteral("draft_id"), docId);
            const QJsonValue p = row.value(QStringLiteral("project_id"));
            if (project && (p.isUndefined() || p.isNull()))
                row.insert(QStringLiteral("project_id"), *project);
            places.append(row);
        }
        QJsonArray lines;
        // sec_location_id stays on the line with its old value, to be replaced once the new ids
        // are known. No draft_id is added, as the line belongs to the document through its place.
        for (const QJsonValue &v : snap.value(QStringLiteral("security_lines")).toArray()) {
            if (!v.isObject()) continue;
            QJsonObject line = v.toObject();
            for (const char *k : {"id", "created_at", "project_id", "security_locations"})
                line.remove(QLatin1String(k));
            lines.append(line);
        }
        QCoro::Task<> write = insertSecurityRows(c, places, lines,
                                                 rowsOf(QStringLiteral("security_params")),
                                                 rowsOf(QStringLiteral("security_fees")), failures);
        co_await std::move(write);
    } else {
        for (const QString &table : moduleTables(module)) {
            QCoro::Task<> write = insertKeeping(c, table, rowsOf(table), failures);
            co_await std::move(write);
        }
    }
    failures.rethrowIfAny();
}

// ---- Parked working copies

QString BudgetVersionService::parkName(const QDateTime &local) {
    return kestrova::tr(QStringLiteral("Munkapéldány")) + QLatin1Char(' ') +
           local.toString(QStringLiteral("MM.dd. HH:mm"));
}

// Stores the draft's rows as a new parked row and leaves the draft itself as it is. Afterwards the
// shelf is trimmed: the three newest copies stay parked, older ones move to "parked_old", and of
// those the ten newest are kept. The ids in keep are not moved off the first shelf.
QCoro::Task<QString> BudgetVersionService::parkDraft(QString module, std::optional<qint64> draftId,
                                                     QSet<qint64> keep) {
    backend::BackendClient &c = client();
    // A table that cannot be read fails the park: a copy without it could not be loaded back.
    const QJsonObject snap = co_await snapshot(module, draftId);
    const QString name = parkName(QDateTime::currentDateTime());
    QJsonObject row;
    putTeam(row);
    row.insert(QStringLiteral("nev"), name);
    row.insert(QStringLiteral("status"), QStringLiteral("parked"));
    row.insert(QStringLiteral("module"), module);
    row.insert(QStringLiteral("version_major"), 0);
    row.insert(QStringLiteral("snapshot"), snap);
    backend::Query insert = c.from(kTable);
    insert.insert(row);
    co_await insert.execute();
    // The copy is stored by now, so an error while trimming must not make the park look failed.
    try {
        backend::Query parked = c.from(kTable);
        parked.select(QStringLiteral("id"))
            .eq(QStringLiteral("status"), QStringLiteral("parked"))
            .eq(QStringLiteral("module"), module);
        projectFilter(parked);
        parked.order(QStringLiteral("id"), backend::Order::Descending);
        const QJsonArray shelf = co_await parked.rows();
        QJsonArray off;
        // The list runs from newest to oldest, so index 3 is the fourth newest. With ids 20, 18,
        // 15, 11, 9 and keep holding 11, the first three stay, 11 is spared and 9 moves.
        for (qsizetype i = 3; i < shelf.size(); ++i) {
            const qint64 id = shelf.at(i).toObject().value(QStringLiteral("id")).toInteger();
            if (!keep.contains(id)) off.append(id);
        }
        if (!off.isEmpty()) {
            QJsonObject patch;
            patch.insert(QStringLiteral("status"), QStringLiteral("parked_old"));
            backend::Query move = c.from(kTable);
            move.update(patch).inFilter(QStringLiteral("id"), off);
            co_await move.execute();
        }
        // Read only after the move above, so that the copies just moved count towards the limit of
        // ten.
        backend::Query older = c.from(kTable);
        older.select(QStringLiteral("id"))
            .eq(QStringLiteral("status"), QStringLiteral("parked_old"))
            .eq(QStringLiteral("module"), module);
        projectFilter(older);
        older.order(QStringLiteral("id"), backend::Order::Descending);
        const QJsonArray old = co_await older.rows();
        QJsonArray gone;
        // With twelve old copies, those at index 10 and 11, the two with the lowest ids, are
        // deleted for good.
        for (qsizetype i = 10; i < old.size(); ++i)
            gone.append(old.at(i).toObject().value(QStringLiteral("id")));
        if (!gone.isEmpty()) {
            backend::Query del = c.from(kTable);
            del.deleteRows().inFilter(QStringLiteral("id"), gone);
            co_await del.execute();
        }
    } catch (...) {
        // The shelf is tidied at the next park.
    }
    co_return name;
}

// Leaves the snapshots out of the query, so listing stays light; loadIntoDraft reads the one it
// needs by id. The status serves both as the filter and as the source of isParkedOld, while
// isParked is set for either shelf.
QCoro::Task<QList<BudgetVersion>> BudgetVersionService::listShelf(QString module, QString status) {
    backend::Query query = client().from(kTable);
    query.select(QStringLiteral("id, nev, created_at, status"))
        .eq(QStringLiteral("status"), status)
        .eq(QStringLiteral("module"), module);
    projectFilter(query);
    query.order(QStringLiteral("id"), backend::Order::Descending);
    const QJsonArray rows = co_await query.rows();
    QList<BudgetVersion> out;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        BudgetVersion b;
        b.id = row.value(QStringLiteral("id")).toInteger();
        b.nev = textOf(row.value(QStringLiteral("nev")));
        b.createdAt = isoTime(row.value(QStringLiteral("created_at")));
        b.isParked = true;
        b.isParkedOld = status == QLatin1String("parked_old");
        out.append(b);
    }
    co_return out;
}

QCoro::Task<QList<BudgetVersion>> BudgetVersionService::listParked(QString module) {
    co_return co_await listShelf(module, QStringLiteral("parked"));
}

QCoro::Task<QList<BudgetVersion>> BudgetVersionService::listParkedOld(QString module) {
    co_return co_await listShelf(module, QStringLiteral("parked_old"));
}

// Moves one copy to the older shelf by hand. The limit of ten is not applied here but at the next
// parkDraft.
QCoro::Task<> BudgetVersionService::archivePark(qint64 id) {
    QJsonObject patch;
    patch.insert(QStringLiteral("status"), QStringLiteral("parked_old"));
    backend::Query update = client().from(kTable);
    update.update(patch).eq(QStringLiteral("id"), id);
    co_await update.execute();
}

// Replaces the rows of a draft with those of a stored snapshot, closed or parked alike, since the
// row is found by id alone. The target is the given document, or the project's rows when no
// draftId is given.
QCoro::Task<> BudgetVersionService::loadIntoDraft(qint64 loadedId, QString module,
                                                  std::optional<qint64> draftId, bool mark) {
    backend::BackendClient &c = client();
    // At least one of the two must be known: loadStepByStep narrows its deletes by project and
    // draft, and with neither they would have no condition at all.
    if (!currentProjectId() && !draftId)
        throw backend::BackendError(kestrova::tr(
            QStringLiteral("Nincs kiválasztott projekt vagy budget-fül, ahova betölthető.")));
    // Notes on the target which version it was loaded from. Without a draftId this may create the
    // draft. A failure is ignored, because the link is extra information and the load itself can
    // still succeed.
    if (mark) {
        try {
            qint64 target = 0;
            if (draftId) {
                target = *draftId;
            } else {
                const BudgetVersion d = co_await ensureDraft(module);
                target = d.id;
            }
            QJsonObject patch;
            patch.insert(QStringLiteral("based_on_version_id"), loadedId);
            backend::Query update = c.from(kTable);
            update.update(patch).eq(QStringLiteral("id"), target);
            co_await update.execute();
        } catch (...) {
        }
    }
    backend::Query read = c.from(kTable);
    read.select(QStringLiteral("snapshot")).eq(QStringLiteral("id"), loadedId);
    const QJsonObject row = co_await read.single();
    const QJsonValue snap = row.value(QStringLiteral("snapshot"));
    // Checked before the procedure or any delete runs, so an unreadable snapshot leaves the
    // current rows in place.
    if (!snap.isObject())
        throw backend::BackendError(
            kestrova::tr(QStringLiteral("A betöltendő pillanatkép nem olvasható.")));
    try {
        QJsonObject args;
        args.insert(QStringLiteral("p_version"), loadedId);
        args.insert(QStringLiteral("p_module"), module);
        args.insert(QStringLiteral("p_draft"), draftId ? QJsonValue(*draftId) : QJsonValue(QJsonValue::Null));
        backend::Query call = c.rpc(QStringLiteral("load_budget_snapshot"), args);
        co_await call.value();
        co_return;
    } catch (const backend::QueryError &e) {
        // The fallback deletes rows, so it must start only when the procedure does not exist, not
        // after one that failed for another reason.
        if (!e.isMissingProcedure()) throw;
    }
    co_await loadStepByStep(snap.toObject(), module, draftId);
}

// Does the load in separate requests: old rows are deleted first, then the snapshot's rows are
// inserted under new ids. Nothing ties the requests together, so each is tried on its own and the
// first failed insert is raised at the end.
QCoro::Task<> BudgetVersionService::loadStepByStep(QJsonObject snap, QString module,
                                                   std::optional<qint64> draftId) {
    backend::BackendClient &c = client();
    const std::optional<QString> project = currentProjectId();
    // Adds whichever of the two conditions is known and relies on loadIntoDraft having made sure
    // that at least one is.
    const auto scoped = [&](backend::Query &q) {
        if (project) q.eq(QStringLiteral("project_id"), *project);
        if (draftId) q.eq(QStringLiteral("draft_id"), *draftId);
    };
    // Unlike the helper in copyRowsFromSnapshot, this one keeps the id, which the security places
    // still need; the other tables drop it through withoutIds. draft_id is overwritten only when a
    // target document is given.
    const auto rowsOf = [&](const QString &table) {
        QJsonArray out;
        for (const QJsonValue &v : snap.value(table).toArray()) {
            if (!v.isObject()) continue;
            QJsonObject row = v.toObject();
            for (const char *k : {"created_at", "locations", "security_locations"})
                row.remove(QLatin1String(k));
            const QJsonValue p = row.value(QStringLiteral("project_id"));
            if (project && (p.isUndefined() || p.isNull()))
                row.insert(QStringLiteral("project_id"), *project);
            if (draftId) row.insert(QStringLiteral("draft_id"), *draftId);
            out.append(row);
        }
        return out;
    };
    // Works on its own copy of the array and returns it, so that the backend assigns fresh ids on
    // insert.
    const auto withoutIds = [](QJsonArray rows) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QJsonObject o = rows.at(i).toObject();
            o.remove(QStringLiteral("id"));
            rows[i] = o;
        }
        return rows;
    };
    // Deletes are tried one by one; a failed insert is raised once the rest were tried, so the
    // screen never reports a partial load as done.
    FirstFailure failures;
    if (module == QLatin1String("secu")) {
        try {
            // As in deleteDoc, the lines have to go while their places still exist, because the
            // places' ids are the only way to find them.
            backend::Query places = c.from(QStringLiteral("security_locations"));
            places.select(QStringLiteral("id"));
            scoped(places);
            const QJsonArray rows = co_await places.rows();
            QJsonArray ids;
            for (const QJsonValue &v : rows) ids.append(v.toObject().value(QStringLiteral("id")));
            if (!ids.isEmpty()) {
                backend::Query lines = c.from(QStringLiteral("security_lines"));
                lines.deleteRows().inFilter(QStringLiteral("sec_location_id"), ids);
                co_await lines.execute();
            }
        } catch (...) {
        }
        const QStringList cleared{QStringLiteral("security_locations"),
                                  QStringLiteral("security_params"),
                                  QStringLiteral("security_fees")};
        for (const QString &table : cleared) {
            try {
                backend::Query del = c.from(table);
                del.deleteRows();
                scoped(del);
                co_await del.execute();
            } catch (...) {
            }
        }
        QJsonArray lines;
        for (const QJsonValue &v : rowsOf(QStringLiteral("security_lines"))) {
            QJsonObject line = v.toObject();
            // rowsOf may have added project_id and draft_id to the lines; both are taken off
            // again, since a line is tied to project and document through its place.
            for (const char *k : {"id", "project_id", "draft_id"}) line.remove(QLatin1String(k));
            lines.append(line);
        }
        // The places go in with their old ids, from which the lines are moved onto the new ones;
        // parameters and fees go in without, as nothing in the snapshot refers to them by id here.
        QCoro::Task<> write = insertSecurityRows(
            c, rowsOf(QStringLiteral("security_locations")), lines,
            withoutIds(rowsOf(QStringLiteral("security_params"))),
            withoutIds(rowsOf(QStringLiteral("security_fees"))), failures);
        co_await std::move(write);
    } else {
        // Clears and refills one table before turning to the next. A failed insert is kept, and
        // the remaining tables are still loaded.
        for (const QString &table : moduleTables(module)) {
            try {
                backend::Query del = c.from(table);
                del.deleteRows();
                scoped(del);
                co_await del.execute();
            } catch (...) {
            }
            QCoro::Task<> write = insertKeeping(c, table, withoutIds(rowsOf(table)), failures);
            co_await std::move(write);
        }
    }
    failures.rethrowIfAny();
}
