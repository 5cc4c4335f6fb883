/*
 * Keeps, for the whole program, the main draft id and the active document id of each budget
 * module. Lookups try the active document, then the main draft, then the id remembered in the
 * preferences, and last the backend. An id found in one of the last two places is put into the
 * shared main draft value, so later lookups are answered from memory. A listener on the current
 * project clears all the ids when another project is opened.
 */
#include "services/budget/budget_doc_context.h"

#include <QVariant>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"

namespace {

// The maps point into this object's own arrays, so it must stay where it was built; values() keeps
// the single instance.
struct Values {
    DraftValue fo[4];
    DraftValue aktiv[4];
    QMap<QString, DraftValue *> foMap, aktivMap;
    std::optional<QString> projectId;
    QObject context;

    Values() {
        for (int i = 0; i < 4; ++i) {
            // The position in budgetDraftModules() is also the array index, and the accessors
            // below rely on it: "secu" is second, so foSecuDraft() is fo[1]. Reordering the keys
            // means changing those accessors too.
            foMap.insert(budgetDraftModules().at(i), &fo[i]);
            aktivMap.insert(budgetDraftModules().at(i), &aktiv[i]);
        }
        projectId = currentProjectId();
        // Draft ids belong to one project: a switch to another project forgets them all.
        currentProject().listen(&context, [this] {
            const std::optional<QString> now = currentProjectId();
            // A notification that leaves the project id as it was must not wipe the drafts.
            if (now == projectId) return;
            projectId = now;
            for (int i = 0; i < 4; ++i) {
                fo[i].set(std::nullopt);
                aktiv[i].set(std::nullopt);
            }
        });
    }
};

Values &values() {
    // Built on first use, which is also when the project listener is attached.
    static Values v;
    return v;
}

backend::BackendClient *clientOr(backend::BackendClient *client) {
    if (client) return client;
    return backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr;
}

}  // namespace

const QStringList &budgetDraftModules() {
    static const QStringList keys{QStringLiteral("loc"), QStringLiteral("secu"),
                                  QStringLiteral("team"), QStringLiteral("top")};
    return keys;
}

DraftValue &foLocDraft() { return values().fo[0]; }
DraftValue &foSecuDraft() { return values().fo[1]; }
DraftValue &foTeamDraft() { return values().fo[2]; }
DraftValue &foTopDraft() { return values().fo[3]; }
DraftValue &aktivLocDraft() { return values().aktiv[0]; }
DraftValue &aktivSecuDraft() { return values().aktiv[1]; }
DraftValue &aktivTeamDraft() { return values().aktiv[2]; }
DraftValue &aktivTopDraft() { return values().aktiv[3]; }

const QMap<QString, DraftValue *> &foDraft() { return values().foMap; }
const QMap<QString, DraftValue *> &aktivDraft() { return values().aktivMap; }

std::optional<qint64> draftIdOf(const QString &module) {
    DraftValue *aktiv = aktivDraft().value(module);
    DraftValue *fo = foDraft().value(module);
    // Both maps hold the same keys, so this only catches an unknown module.
    if (!aktiv || !fo) return std::nullopt;
    if (aktiv->value()) return aktiv->value();
    return fo->value();
}

QString foDraftPrefKey(const QString &module) {
    return QStringLiteral("fodraft_") + currentProjectId().value_or(QStringLiteral("np")) +
           QLatin1Char('_') + module;
}

// Returns none for every failure instead of throwing, so it can be run in the background as well
// as awaited.
QCoro::Task<std::optional<qint64>> halozatrol(QString module, backend::BackendClient *client) {
    client = clientOr(client);
    DraftValue *fo = foDraft().value(module);
    if (!client || !fo) co_return std::nullopt;
    // Project and preference key are fixed before the request is sent. If the project changes
    // during the wait, the comparison after it discards the answer, and the id cannot end up under
    // the new project's key.
    const std::optional<QString> project = currentProjectId();
    const QString prefKey = foDraftPrefKey(module);
    std::optional<qint64> id;
    try {
        backend::Query query = client->from(QStringLiteral("budget_versions"));
        query.select(QStringLiteral("id"))
            .eq(QStringLiteral("status"), QStringLiteral("draft"))
            .eq(QStringLiteral("module"), module)
            .eq(QStringLiteral("fo"), true);
        if (project) query.eq(QStringLiteral("project_id"), *project);
        query.limit(1);
        const QJsonArray rows = co_await query.rows();
        if (!rows.isEmpty()) {
            const QJsonValue v = rows.first().toObject().value(QStringLiteral("id"));
            // An id that is not a JSON number is treated as if no row had been found.
            if (v.isDouble()) id = v.toInteger();
        }
    } catch (...) {
        co_return std::nullopt;
    }
    // An answer for a project that is no longer open belongs to nobody.
    if (!id || currentProjectId() != project) co_return std::nullopt;
    fo->set(id);
    AppPaths::saveSetting(prefKey, QVariant::fromValue(*id));
    co_return id;
}

QCoro::Task<std::optional<qint64>> ensureFoDraft(QString module, backend::BackendClient *client) {
    if (const std::optional<qint64> known = draftIdOf(module)) co_return known;
    DraftValue *fo = foDraft().value(module);
    if (!fo) co_return std::nullopt;
    std::optional<qint64> stored;
    if (const std::unique_ptr<QSettings> store = AppPaths::settings()) {
        const QVariant v = store->value(foDraftPrefKey(module));
        bool ok = false;
        const qint64 id = v.toLongLong(&ok);
        // A missing or non-numeric preference counts as not stored, which leads to the backend
        // lookup at the end.
        if (v.isValid() && ok) stored = id;
    }
    if (stored) {
        // Set before the background check starts, so that a different id from the backend replaces
        // the stored one and not the other way round. If the check finds nothing, the stored id
        // stays.
        fo->set(stored);
        // The stored id answers now; the backend may name another main draft meanwhile.
        runReported(halozatrol(module, client), QStringLiteral("budget main draft"));
        co_return stored;
    }
    co_return co_await halozatrol(module, client);
}
