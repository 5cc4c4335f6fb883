#pragma once

// A signed-in member of a team with one project, chosen as the current team and project, for
// the recce service and the plan settings store against the local backend.
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>

#include "models/project.h"
#include "models/team.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/project_fixture.h"
#include "support/request_log.h"

namespace recce_test {

using project_fixture::SignedInProject;
using testing_support::LocalBackend;
using testing_support::runTask;

inline Project projectValue(const QString &id, const QString &munkacim = QStringLiteral("Tavasz")) {
    Project p;
    p.id = id;
    p.nev = munkacim;
    return p;
}

inline Team teamValue(const QString &id) {
    Team t;
    t.id = id;
    t.nev = QStringLiteral("Stáb");
    t.szerep = QStringLiteral("owner");
    return t;
}

using testing_support::RequestLog;

class RecceTest : public SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        currentTeam().set(teamValue(team));
        currentProject().set(projectValue(project));
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
        SignedInProject::TearDown();
    }

    // A row as JSON, read outside row security.
    static QJsonObject dbRow(const QString &table, qint64 id) {
        const QString json = sqlValue(
            QStringLiteral("select to_jsonb(t) from public.%1 t where id = $1").arg(table), {id});
        return QJsonDocument::fromJson(json.toUtf8()).object();
    }
    static qint64 sqlId(const QString &statement, const QList<QVariant> &params = {}) {
        return sqlValue(statement, params).toLongLong();
    }
};

}  // namespace recce_test
