/*
 * Adds up the main drafts of the location, security and crew budgets and returns them as one set
 * of figures. read() awaits the three modules one after the other; each finds its main draft
 * through foFul() and narrows its rows by what that returns. The security and crew readers have
 * two modes: with a fromCache flag their rows go through the disk cache, without one they come
 * from the network, which is how read() calls them. Because the client can disappear during a
 * wait, it is held in a QPointer and asked for again afterwards.
 */
#include "services/budget/topsheet_totals.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <functional>

#include "models/security_line.h"
#include "models/security_params.h"
#include "models/team_member.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_flags_service.h"
#include "services/budget/budget_service.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/session/project_context.h"

// Expects lines already filtered to the ones that count. The hash gives the position of a name in
// the list, which keeps the first-appearance order that a QHash alone would lose. Lines A 100, B
// 50, A 25 give A 125, B 50 and a total of 175.
TopsheetTotals::Sums TopsheetTotals::sheetSums(const QList<BudgetItem> &counting) {
    Sums sums;
    QHash<QString, int> index;
    for (const BudgetItem &item : counting) {
        const QString name = item.locationNev && !item.locationNev->trimmed().isEmpty()
                                 ? *item.locationNev
                             : item.lapNev && !item.lapNev->trimmed().isEmpty()
                                 ? *item.lapNev
                                 : QStringLiteral("Általános");
        // A line without an amount counts as 0 but still creates an entry for its location.
        const double amount = item.osszeg.value_or(0);
        const auto it = index.constFind(name);
        if (it == index.constEnd()) {
            // The list size before the append is the index the new entry is about to get.
            index.insert(name, int(sums.sheets.size()));
            sums.sheets.append({name, amount});
        } else {
            sums.sheets[*it].second += amount;
        }
        sums.total += amount;
    }
    return sums;
}

// Tries the cheapest source first: an unknown module gives none, a value already set is returned
// without a read, then the backend is asked, and the rows on disk are used when that fails for
// being offline.
QCoro::Task<std::optional<qint64>> TopsheetTotals::foFul(QString module, backend::BackendClient &client) {
    DraftValue *fo = foDraft().value(module);
    if (!fo) co_return std::nullopt;
    if (fo->value()) co_return fo->value();
    // Remembered before the waits, so the end of the function can tell whether the project was
    // switched meanwhile.
    const std::optional<QString> project = currentProjectId();
    // Kept on disk as well: offline after a restart the top sheet still finds its drafts.
    const QString key = QStringLiteral("topsheet_main_%1_%2")
                            .arg(module, project.value_or(QStringLiteral("none")));
    std::optional<qint64> id;
    QJsonArray rows;
    bool kept = false;
    try {
        backend::Query query = client.from(QStringLiteral("budget_versions"));
        query.select(QStringLiteral("id"))
            .eq(QStringLiteral("status"), QStringLiteral("draft"))
            .eq(QStringLiteral("module"), module)
            .eq(QStringLiteral("fo"), true);
        if (project) query.eq(QStringLiteral("project_id"), *project);
        query.limit(1);
        rows = co_await query.rows();
        co_await LocalDataCache::instance().saveRaw(key, rows);
    } catch (...) {
        // Errors other than being offline end with no draft. The offline case just sets a flag,
        // because C++ does not allow co_await inside a catch block; the disk read follows after
        // it.
        if (!isOfflineError(std::current_exception())) co_return std::nullopt;
        kept = true;
    }
    if (kept) rows = (co_await LocalDataCache::instance().loadRaw(key)).value_or(QJsonArray());
    if (!rows.isEmpty()) {
        const QJsonValue v = rows.first().toObject().value(QStringLiteral("id"));
        // An id that is not a JSON number is treated as no draft found.
        if (v.isDouble()) id = v.toInteger();
    }
    // After a project switch the id belongs to the earlier project. It is dropped before it could
    // be set as the draft value of the new one.
    if (!id || currentProjectId() != project) co_return std::nullopt;
    // Only a read of the backend becomes the value; the next read online asks again.
    if (!kept) fo->set(id);
    co_return id;
}

namespace {

// The rows of one read of the top sheet's figures. With `fromCache` the read goes through the
// disk cache (offline the figures stay at hand) and `*fromCache` becomes true when the cached
// rows were used; without it only the network answers.
QCoro::Task<QJsonArray> runFigureQuery(std::function<backend::Query()> query, bool all) {
    // The query is a local of this coroutine and so lives until its reply has arrived.
    backend::Query q = query();
    if (all) co_return co_await q.fetchAll();
    co_return co_await q.rows();
}

QCoro::Task<QJsonArray> figureRows(QString key, std::function<backend::Query()> query, bool all,
                                   bool *fromCache) {
    // The query runs in a coroutine of its own: its arguments live in its frame, not in this
    // function object, which may be gone before the reply.
    LocalDataCache::FetchFn fetch = [query, all] { return runFigureQuery(query, all); };
    if (!fromCache) co_return co_await fetch();
    bool cached = false;
    QJsonArray rows = co_await LocalDataCache::instance().racedRows(key, std::move(fetch), &cached);
    // The flag is raised but not lowered here, so one flag can cover several reads, as in the
    // security total with its three. The caller starts it at false and keeps it alive until the
    // task ends.
    if (cached) *fromCache = true;
    co_return rows;
}

// Project and draft are part of the key, so rows cached for one draft cannot answer for another.
// Security fees of draft 12 without a project are kept under topsheet_secu_fees_none_12.
QString figureKey(const char *what, const std::optional<QString> &project,
                  const std::optional<qint64> &draft) {
    return QStringLiteral("topsheet_%1_%2_%3")
        .arg(QLatin1String(what), project.value_or(QStringLiteral("none")),
             draft ? QString::number(*draft) : QStringLiteral("none"));
}

}  // namespace

QCoro::Task<double> TopsheetTotals::foSecuOsszeg(backend::BackendClient &client,
                                                    bool *fromCache) {
    // Guarded before the first wait: the client may be gone when the draft's read returns.
    const QPointer<backend::BackendClient> guard(&client);
    const std::optional<qint64> draft = co_await foFul(QStringLiteral("secu"), client);
    const std::optional<QString> project = currentProjectId();

    // The rates row of the project and draft; without a project the defaults.
    SecurityParams params;
    // The rates are read first because the guard lines below are priced with them. A project
    // without a rates row keeps the default values.
    if (project) {
        // The query is built when the read runs, not here, so the guard is checked at that moment.
        // Project and draft are captured by value and stay the same for the three reads.
        const std::function<backend::Query()> query = [guard, project, draft] {
                backend::Query query = backend::requireClient(guard).from(
                    QStringLiteral("security_params"));
                query.select(QStringLiteral("guard_fee, shift_hours, base_shift_hours, admin_total, "
                                            "admin_heti, permission_fee, admin_db, permission_db"))
                    .eq(QStringLiteral("project_id"), *project);
                if (draft) query.eq(QStringLiteral("draft_id"), *draft);
                query.limit(1);
                return query;
            };
        const QString key = figureKey("secu_params", project, draft);
        const QJsonArray rows = co_await figureRows(key, query, false, fromCache);
        if (!rows.isEmpty()) params = SecurityParams::fromMap(rows.first().toObject());
    }

    double lines = 0;
    {
        const std::function<backend::Query()> query = [guard, project, draft] {
                backend::Query query =
                    backend::requireClient(guard).from(QStringLiteral("security_lines"));
                // A guard line has no project or draft of its own in this query; both are matched
                // on its security location. The inner join makes that filter drop the lines
                // themselves, and with nothing to filter by it is left out.
                if (project || draft) {
                    query.select(QStringLiteral("id, sec_location_id, guard_type, muszakdij, napszamok, "
                                                "security_locations!inner(project_id, draft_id)"));
                    if (project) query.eq(QStringLiteral("security_locations.project_id"), *project);
                    if (draft) query.eq(QStringLiteral("security_locations.draft_id"), *draft);
                } else {
                    query.select(QStringLiteral("id, sec_location_id, guard_type, muszakdij, napszamok"));
                }
                query.order(QStringLiteral("id"));
                return query;
            };
        const QString key = figureKey("secu_lines", project, draft);
        const QJsonArray rows = co_await figureRows(key, query, true, fromCache);
        for (const QJsonValue &v : rows) {
            const SecurityLine line = SecurityLine::fromMap(v.toObject());
            lines += line.shifts() * params.rateFor(line.guardType);
        }
    }

    double fees = 0;
    {
        const std::function<backend::Query()> query = [guard, project, draft] {
                backend::Query query =
                    backend::requireClient(guard).from(QStringLiteral("security_fees"));
                query.select(QStringLiteral("qty, rate"));
                if (project) query.eq(QStringLiteral("project_id"), *project);
                if (draft) query.eq(QStringLiteral("draft_id"), *draft);
                // The order matters for the result, since the loop below stops at the first row
                // whose value is not a number.
                query.order(QStringLiteral("id"));
                return query;
            };
        const QString key = figureKey("secu_fees", project, draft);
        const QJsonArray rows = co_await figureRows(key, query, true, fromCache);
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            const QJsonValue qty = row.value(QStringLiteral("qty"));
            const QJsonValue rate = row.value(QStringLiteral("rate"));
            // A missing or null value passes and counts as 0. Rows of 2 × 100, then a text
            // quantity, then 1 × 50 give 200, because the third row is no longer reached.
            const bool qtyOk = qty.isNull() || qty.isUndefined() || qty.isDouble();
            const bool rateOk = rate.isNull() || rate.isUndefined() || rate.isDouble();
            if (!qtyOk || !rateOk) break;  // a value that is no number ends the fees
            fees += qty.toDouble(0) * rate.toDouble(0);
        }
    }
    co_return lines + fees;
}

QCoro::Task<double> TopsheetTotals::foTeamOsszeg(backend::BackendClient &client,
                                                    bool *fromCache) {
    // Guarded before the first wait: the client may be gone when the draft's read returns.
    const QPointer<backend::BackendClient> guard(&client);
    const std::optional<qint64> draft = co_await foFul(QStringLiteral("team"), client);
    const std::optional<QString> project = currentProjectId();
    const std::function<backend::Query()> query = [guard, project, draft] {
            backend::Query query = backend::requireClient(guard).from(QStringLiteral("budget_team"));
            query.select(QStringLiteral("id, nev, pozicio, napidij, ot_rate, fuel_per_km, expected_ot, "
                                        "expected_km, actual_ot, actual_km, atalany, napszamok, user_id, "
                                        "is_active, sort_order"));
            if (project) query.eq(QStringLiteral("project_id"), *project);
            if (draft) query.eq(QStringLiteral("draft_id"), *draft);
            query.order(QStringLiteral("id"));
            return query;
        };
    const QString key = figureKey("team", project, draft);
    const QJsonArray rows = co_await figureRows(key, query, true, fromCache);
    double sum = 0;
    for (const QJsonValue &v : rows) {
        const TeamMember m = TeamMember::fromMap(v.toObject());
        // Inactive members are read with the rest and left out here, after the row has been turned
        // into a TeamMember.
        if (m.isActive) sum += m.osszeg();
    }
    co_return sum;
}

TopsheetTotals::ReadError::ReadError(const QString &module, const QString &text)
    : std::runtime_error((module + QStringLiteral(" — ") + text).toStdString()) {}

namespace {

// Awaits a module's read, raising its failure as a ReadError of that module.
template <class T>
QCoro::Task<T> named(QString module, QCoro::Task<T> task) {
    // The task is awaited inside the try, so a failure stored in it surfaces here and can be given
    // the module's name.
    try {
        co_return co_await std::move(task);
    } catch (...) {
        throw TopsheetTotals::ReadError(module, reportText(std::current_exception()));
    }
}

QCoro::Task<TopsheetTotals::Sums> locationSums(backend::BackendClient &client) {
    // Each step after a wait asks for the client again: it may be gone by then (NoClientError).
    const QPointer<backend::BackendClient> guard(&client);
    // Flags, main draft and lines are fetched in this order, as the line read needs the draft id
    // and the filter at the end needs the flags.
    BudgetFlagsService flagsService(client);
    QCoro::Task<QMap<QString, LapFlag>> flagsRead = flagsService.fetchAll();
    const QMap<QString, LapFlag> flags = co_await std::move(flagsRead);
    QCoro::Task<std::optional<qint64>> mainRead =
        TopsheetTotals::foFul(QStringLiteral("loc"), backend::requireClient(guard));
    const std::optional<qint64> mainLoc = co_await std::move(mainRead);
    BudgetService service(backend::requireClient(guard));
    // These figures go into a closed version or a workbook: only the backend's own rows count.
    service.setNetworkOnly(true);
    QCoro::Task<QList<BudgetItem>> linesRead = service.fetchAll(mainLoc);
    const QList<BudgetItem> lines = co_await std::move(linesRead);
    // Filtering comes before summing, so switched-off sheets and sections are missing from both
    // the list and the total, and the two agree.
    co_return TopsheetTotals::sheetSums(BudgetFlagsService::aktivak(lines, flags));
}

}  // namespace

QCoro::Task<TopsheetTotals::Figures> TopsheetTotals::read(backend::BackendClient &client) {
    Figures out;
    // Each module's read asks for the client again: it may be gone after the one before.
    const QPointer<backend::BackendClient> guard(&client);
    QCoro::Task<Sums> location = named(QStringLiteral("Location Budget"), locationSums(client));
    // The first failure leaves the function by its exception, so the caller gets all three figures
    // or none.
    out.location = co_await std::move(location);
    QCoro::Task<double> secu = named(QStringLiteral("Security Budget"),
                                     foSecuOsszeg(backend::requireClient(guard)));
    out.security = co_await std::move(secu);
    QCoro::Task<double> team = named(QStringLiteral("Team Plan"),
                                     foTeamOsszeg(backend::requireClient(guard)));
    out.team = co_await std::move(team);
    co_return out;
}

QJsonObject TopsheetTotals::toJson(const Figures &figures) {
    // The breakdown is an array of name and amount pairs because a QJsonObject sorts its keys,
    // which would lose the order of the locations.
    QJsonArray bontas;
    for (const auto &[name, amount] : figures.location.sheets) {
        QJsonObject entry;
        entry.insert(QStringLiteral("nev"), name);
        entry.insert(QStringLiteral("osszeg"), amount);
        bontas.append(entry);
    }
    QJsonObject totals;
    totals.insert(QStringLiteral("location"), figures.location.total);
    totals.insert(QStringLiteral("team"), figures.team);
    totals.insert(QStringLiteral("security"), figures.security);
    totals.insert(QStringLiteral("loc_bontas"), bontas);
    QJsonObject out;
    out.insert(QStringLiteral("topsheet_totals"), totals);
    return out;
}
