#pragma once

// A signed-in member of a team with one project, chosen as the current team and project, with
// no budget document known, and helpers that write budget rows outside the program.
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QVariant>

#include "app/services/recce/recce_fixture.h"
#include "services/budget/budget_doc_context.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"

namespace budget_test {

using recce_test::projectValue;
using recce_test::teamValue;
using testing_support::LocalBackend;
using testing_support::runTask;

// Forgets every document of the draft context.
inline void clearDrafts() {
    for (DraftValue *v : foDraft()) v->set(std::nullopt);
    for (DraftValue *v : aktivDraft()) v->set(std::nullopt);
}

// An error reporter whose client reaches no server, so every report stays in its queue for the
// test to read.
struct KeptReports {
    static backend::ClientOptions options() {
        backend::ClientOptions o;
        o.storageFolder = AppPaths::appSupportDir();
        o.useKeychain = false;
        return o;
    }
    backend::BackendClient dead{QStringLiteral("http://127.0.0.1:9"), LocalBackend::shared().anonKey(), options()};
    ErrorReporter reporter;
    KeptReports() { reporter.setClient(&dead); }
};

class BudgetTest : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        clearDrafts();
        currentTeam().set(teamValue(team));
        currentProject().set(projectValue(project));
    }
    void TearDown() override {
        currentProject().set(std::nullopt);
        currentTeam().set(std::nullopt);
        clearDrafts();
        LocalDataCache::instance().waitForIdle();
        SignedInProject::TearDown();
    }

    static qint64 sqlId(const QString &statement, const QList<QVariant> &params = {}) {
        return sqlValue(statement, params).toLongLong();
    }
    // A draft of the module in the project (the main one when `fo`).
    qint64 draft(const QString &module, bool fo = false, const QString &projectId = {}) {
        return sqlId(QStringLiteral("insert into public.budget_versions (project_id, team_id, "
                                    "module, status, fo, nev) values ($1, $2, $3, 'draft', $4, "
                                    "'V1') returning id"),
                     {projectId.isEmpty() ? project : projectId, team, module, fo});
    }
    // A budget line; `extra` is a list of further "column = value" SQL assignments.
    qint64 item(const QVariant &draftId, const QString &megnevezes, const QVariant &osszeg = {},
                const QVariant &locationId = {}, const QVariant &lapNev = {},
                const QVariant &kategoria = {}, const QString &projectId = {}) {
        return sqlId(QStringLiteral("insert into public.budget_items (project_id, draft_id, "
                                    "megnevezes, osszeg, location_id, lap_nev, kategoria) values "
                                    "($1, $2::bigint, $3, $4::float8, $5::bigint, $6, $7) "
                                    "returning id"),
                     {projectId.isEmpty() ? project : projectId, draftId, megnevezes, osszeg,
                      locationId, lapNev, kategoria});
    }
    static QString column(const QString &table, qint64 id, const QString &name) {
        return sqlValue(QStringLiteral("select coalesce(%1::text, '<null>') from public.%2 "
                                       "where id = $1")
                            .arg(name, table),
                        {id});
    }
    static int count(const QString &table, const QString &where, const QList<QVariant> &params) {
        return sqlValue(QStringLiteral("select count(*) from public.%1 where %2").arg(table, where),
                        params)
            .toInt();
    }
};

}  // namespace budget_test
